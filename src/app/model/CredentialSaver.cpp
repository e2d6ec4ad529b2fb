#include "app/model/CredentialSaver.h"

#include "core/async/AsyncWait.h"
#include "core/async/MainThread.h"
#include "core/async/SerialQueue.h"
#include "core/base/CredentialError.h"

#include <QCoreApplication>

#include <exception>

namespace sonvela {

struct CredentialSaver::Pending {
    AsyncEvent done;
    std::exception_ptr failure;
};

CredentialSaver::CredentialSaver(Save save, double timeoutSeconds)
    : m_save(std::move(save))
    , m_timeoutSeconds(timeoutSeconds)
    , m_worker(std::make_unique<SerialQueue>(QStringLiteral("credential save")))
{
}

CredentialSaver::~CredentialSaver() = default;

QCoro::Task<void> CredentialSaver::save(TencentCredentials credentials)
{
    assertMainThread();
    auto pending = std::make_shared<Pending>();
    m_worker->async([pending, save = m_save, credentials, application = QCoreApplication::instance()] {
        try {
            save(credentials);
        } catch (...) {
            pending->failure = std::current_exception();
        }
        postToMainThread(application, [pending] { pending->done.fire(); });
    });
    const double timeout = m_timeoutSeconds;
    // Only the shared state is touched after the wait: the saver may be gone by then.
    const WaitOutcome outcome = co_await pending->done.wait(CancellationToken(), timeout, WaitClock::boot);
    if (outcome != WaitOutcome::completed)
        throw CredentialError::message(QStringLiteral("凭证保存超时"));
    if (pending->failure)
        std::rethrow_exception(pending->failure);
}

} // namespace sonvela
