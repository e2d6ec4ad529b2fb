#pragma once

#include "support/core/EventLoop.h"

#include "core/account/AccountCancellation.h"
#include "core/account/AccountClient.h"
#include "core/account/AccountError.h"
#include "core/account/AccountTokenStore.h"
#include "core/account/AccountTransport.h"
#include "support/core/QStringPrinter.h"

#include <QCoroTask>
#include <functional>
#include <QDateTime>
#include <QTimeZone>
#include <QList>
#include <QUrl>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <ostream>

namespace sonvela::test {

// An in-memory refresh-token store that can be told to fail; safe on any thread.
class MemoryTokenStore : public AccountTokenStore {
public:
    std::optional<QString> load() override;
    void save(const QString& token) override;
    void remove() noexcept override;

    // What is stored now (set directly to play another copy of the program).
    std::optional<QString> stored() const;
    void setStored(std::optional<QString> token);
    void setFailLoad(bool fail);
    void setFailSave(bool fail);
    // Each delete takes this long.
    void setRemoveDelayMs(int milliseconds) { m_removeDelayMs = milliseconds; }
    int loads() const;
    int saves() const;
    int removes() const;

private:
    mutable std::mutex m_mutex;
    std::optional<QString> m_stored;
    bool m_failLoad = false;
    bool m_failSave = false;
    int m_loads = 0;
    int m_saves = 0;
    int m_removes = 0;
    std::atomic<int> m_removeDelayMs = 0;
};

// A wall clock the test steps by hand.
struct SteppedClock {
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc());

    void advance(double seconds) { now = now.addMSecs(static_cast<qint64>(seconds * 1000.0)); }
};

// The real network transport with every request sent to the loopback service instead of the public
// origin. Requests are recorded as the client built them.
struct LoopbackTransport {
    QUrl loopbackOrigin;
    QList<AccountRequest> sent;

    AccountTransport transport();
};

// How one client operation ended.
struct OperationResult {
    bool finished = false;
    bool cancelled = false;
    std::optional<AccountError> error;
    QString value;

    bool succeeded() const { return finished && !cancelled && !error; }
};

// Starts collecting an operation's outcome; the event loop drives it.
std::shared_ptr<OperationResult> collect(QCoro::Task<void> task);
std::shared_ptr<OperationResult> collect(QCoro::Task<QString> task);

// Runs the operation to its end (bounded) and returns its outcome.
OperationResult finish(QCoro::Task<void> task);
OperationResult finishValue(QCoro::Task<QString> task);
bool waitAll(const QList<std::shared_ptr<OperationResult>>& results);

// "ok" when the operation returns, else the description of the AccountError it throws.
QString describeFailure(const std::function<void()>& operation);

// A client on the loopback service with an in-memory store and a stepped clock.
struct AccountHarness {
    std::shared_ptr<MemoryTokenStore> store = std::make_shared<MemoryTokenStore>();
    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
    std::shared_ptr<LoopbackTransport> network;
    std::unique_ptr<AccountClient> client;

    explicit AccountHarness(const QUrl& loopbackOrigin);
    // Requests the client built, in order.
    QList<AccountRequest> sent() const { return network->sent; }
};

} // namespace sonvela::test
