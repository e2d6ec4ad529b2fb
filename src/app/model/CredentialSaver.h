#pragma once

#include "core/session/TencentCredentials.h"

#include <QCoroTask>
#include <functional>
#include <memory>

namespace sonvela {

class SerialQueue;

// Runs the credential broker's save on a worker thread, one save at a time, so that a broker waiting on
// the keyring (up to its own time-out) never freezes the window; the awaiting start goes on once the
// save has ended. Going away waits for a save under way. Main thread.
class CredentialSaver {
public:
    using Save = std::function<void(const TencentCredentials& credentials)>;

    // Longer than the broker's own 30 s time-out: only a broker that never returns reaches it.
    static constexpr double timeoutSeconds = 40.0;

    explicit CredentialSaver(Save save, double timeoutSeconds = CredentialSaver::timeoutSeconds);
    ~CredentialSaver();
    CredentialSaver(const CredentialSaver&) = delete;
    CredentialSaver& operator=(const CredentialSaver&) = delete;

    // Rethrows what the save threw; a CredentialError when the time-out passes first.
    QCoro::Task<void> save(TencentCredentials credentials);

private:
    struct Pending;

    Save m_save;
    double m_timeoutSeconds;
    std::unique_ptr<SerialQueue> m_worker;
};

} // namespace sonvela
