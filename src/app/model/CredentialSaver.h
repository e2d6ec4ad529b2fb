#pragma once

#include "core/session/TencentCredentials.h"

#include <QCoroTask>
#include <functional>
#include <memory>
#include <stop_token>

namespace sonvela {

class SerialQueue;

// Runs the credential broker's save on a worker thread, so that a broker waiting on the keyring (up to
// its own time-out) never freezes the window; the awaiting start goes on once the save has ended. A save
// still under way when another starts, or when the saver goes away, is left to its worker, which the
// process-wide queue reaper joins off the main thread: a retried save never waits behind a stuck one, and
// going away never waits for the broker. A save that runs past the time-out is given up: its stop token
// is stopped, which a save run through the broker ends by killing the broker. Main thread.
class CredentialSaver {
public:
    using Save = std::function<void(const TencentCredentials& credentials)>;
    // A save that ends soon once giveUp is stopped.
    using StoppableSave = std::function<void(const TencentCredentials& credentials, std::stop_token giveUp)>;

    // Longer than the broker's own 30 s time-out: only a broker that never returns reaches it.
    static constexpr double timeoutSeconds = 40.0;

    explicit CredentialSaver(Save save, double timeoutSeconds = CredentialSaver::timeoutSeconds);
    explicit CredentialSaver(StoppableSave save, double timeoutSeconds = CredentialSaver::timeoutSeconds);
    ~CredentialSaver();
    CredentialSaver(const CredentialSaver&) = delete;
    CredentialSaver& operator=(const CredentialSaver&) = delete;

    // Rethrows what the save threw; a CredentialError when the time-out passes first (the save is then
    // given up).
    QCoro::Task<void> save(TencentCredentials credentials);

private:
    struct Pending;
    struct Listener;

    // Hands the worker of a save still under way to the reaper.
    void retireBusyWorker();

    StoppableSave m_save;
    double m_timeoutSeconds;
    std::shared_ptr<Listener> m_listener;
    std::unique_ptr<SerialQueue> m_worker;
    std::shared_ptr<Pending> m_current;
};

} // namespace sonvela
