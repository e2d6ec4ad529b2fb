/*
 * Test doubles and run helpers for the account client. MemoryTokenStore keeps one token under a
 * mutex, counts loads, saves and removes, and can be told to throw. LoopbackTransport records each
 * request and then sends it through the real network transport to the loopback origin. The collect
 * and finish helpers turn a client coroutine's ending into an OperationResult. AccountHarness
 * joins the store, a stepped clock and that transport into one AccountClient.
 */
#include "support/account/AccountTestSupport.h"

#include <chrono>
#include <thread>

#include "core/account/AccountMessages.h"
#include "core/account/NetworkAccountTransport.h"

#include <QNetworkAccessManager>

namespace sonvela::test {

std::optional<QString> MemoryTokenStore::load()
{
    std::lock_guard lock(m_mutex);
    ++m_loads;
    if (m_failLoad)
        throw AccountError::message(AccountMessages::storeReadFailed);
    return m_stored;
}

void MemoryTokenStore::save(const QString& token)
{
    std::lock_guard lock(m_mutex);
    ++m_saves;
    if (m_failSave)
        throw AccountError::message(AccountMessages::storeWriteFailed);
    m_stored = token;
}

void MemoryTokenStore::remove() noexcept
{
    // A keyring over D-Bus can take a while to delete.
    std::this_thread::sleep_for(std::chrono::milliseconds(m_removeDelayMs.load()));
    // The delay runs before the lock is taken, so other store calls are not blocked while a
    // removal waits.
    std::lock_guard lock(m_mutex);
    ++m_removes;
    m_stored.reset();
}

std::optional<QString> MemoryTokenStore::stored() const
{
    std::lock_guard lock(m_mutex);
    return m_stored;
}

void MemoryTokenStore::setStored(std::optional<QString> token)
{
    std::lock_guard lock(m_mutex);
    m_stored = std::move(token);
}

void MemoryTokenStore::setFailLoad(bool fail)
{
    std::lock_guard lock(m_mutex);
    m_failLoad = fail;
}

void MemoryTokenStore::setFailSave(bool fail)
{
    std::lock_guard lock(m_mutex);
    m_failSave = fail;
}

int MemoryTokenStore::loads() const
{
    std::lock_guard lock(m_mutex);
    return m_loads;
}

int MemoryTokenStore::saves() const
{
    std::lock_guard lock(m_mutex);
    return m_saves;
}

int MemoryTokenStore::removes() const
{
    std::lock_guard lock(m_mutex);
    return m_removes;
}

AccountTransport LoopbackTransport::transport()
{
    auto manager = std::make_shared<QNetworkAccessManager>();
    // The lambda keeps a raw this, so the LoopbackTransport must outlive every copy of the
    // returned transport. The harness declares client after network, so the client is destroyed
    // first. The shared manager lives as long as any copy does.
    return [this, manager](AccountRequest request, CancellationToken token) {
        // The request is recorded before its URL is rewritten, so sent keeps the origin the client
        // chose. Only scheme, host and port change, so path and query reach the loopback service
        // unchanged.
        sent.append(request);
        QUrl target = request.url;
        target.setScheme(loopbackOrigin.scheme());
        target.setHost(loopbackOrigin.host());
        target.setPort(loopbackOrigin.port());
        request.url = target;
        return NetworkAccountTransport::perform(manager, std::move(request), std::move(token));
    };
}

namespace {

template <typename T>
QCoro::Task<void> record(QCoro::Task<T> task, std::shared_ptr<OperationResult> result)
{
    // Only AccountCancellation and AccountError become part of the result; any other exception
    // skips the last line, so finished stays false.
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            result->value = co_await std::move(task);
    } catch (const AccountCancellation&) {
        result->cancelled = true;
    } catch (const AccountError& error) {
        result->error = error;
    }
    result->finished = true;
}

} // namespace

std::shared_ptr<OperationResult> collect(QCoro::Task<void> task)
{
    auto result = std::make_shared<OperationResult>();
    // The task returned by record is not awaited. The result is shared by the caller and the
    // coroutine, so it stays valid however long the operation runs.
    record(std::move(task), result);
    return result;
}

std::shared_ptr<OperationResult> collect(QCoro::Task<QString> task)
{
    auto result = std::make_shared<OperationResult>();
    record(std::move(task), result);
    return result;
}

OperationResult finish(QCoro::Task<void> task)
{
    std::shared_ptr<OperationResult> result = collect(std::move(task));
    // The answer of runUntil is ignored: if the 30000 bound passes first, the returned copy has
    // finished false.
    runUntil([&] { return result->finished; }, 30000);
    return *result;
}

OperationResult finishValue(QCoro::Task<QString> task)
{
    std::shared_ptr<OperationResult> result = collect(std::move(task));
    runUntil([&] { return result->finished; }, 30000);
    return *result;
}

bool waitAll(const QList<std::shared_ptr<OperationResult>>& results)
{
    return runUntil([&] {
        return std::all_of(results.begin(), results.end(), [](const auto& result) { return result->finished; });
    }, 30000);
}

QString describeFailure(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const AccountError& error) {
        return error.description();
    }
    return QStringLiteral("ok");
}

AccountHarness::AccountHarness(const QUrl& loopbackOrigin)
    : network(std::make_shared<LoopbackTransport>(LoopbackTransport { loopbackOrigin, {} }))
{
    std::shared_ptr<SteppedClock> steppedClock = clock;
    // The clock lambda reads now through its own shared_ptr copy on each call, so advance() on
    // harness.clock moves the client's time. store and clock are declared before network, so they
    // are already made here.
    client = std::make_unique<AccountClient>(store, [steppedClock] { return steppedClock->now; }, network->transport());
}

} // namespace sonvela::test
