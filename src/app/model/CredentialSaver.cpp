#include "app/model/CredentialSaver.h"

#include "core/async/AsyncWait.h"
#include "core/async/MainThread.h"
#include "core/async/SerialQueue.h"
#include "core/async/SerialQueueReaper.h"
#include "core/base/CredentialError.h"

#include <QCoreApplication>

#include <atomic>
#include <exception>
#include <mutex>

namespace sonvela {

struct CredentialSaver::Pending {
    AsyncEvent done;
    std::exception_ptr failure;
    // Stopped when the awaiting start stops waiting for the save.
    std::stop_source giveUp;
    // Set on the worker when the broker call has returned.
    std::atomic<bool> ended { false };
};

// What a worker reports to while the saver exists; a save that ends after it reports nothing.
struct CredentialSaver::Listener {
    std::mutex mutex;
    QObject* context = nullptr;
};

CredentialSaver::CredentialSaver(Save save, double timeoutSeconds)
    : CredentialSaver(StoppableSave([save = std::move(save)](const TencentCredentials& credentials, std::stop_token) {
        save(credentials);
    }),
        timeoutSeconds)
{
}

CredentialSaver::CredentialSaver(StoppableSave save, double timeoutSeconds)
    : m_save(std::move(save))
    , m_timeoutSeconds(timeoutSeconds)
    , m_listener(std::make_shared<Listener>())
{
    m_listener->context = QCoreApplication::instance();
    // The reaper's thread runs before any broker call.
    SerialQueueReaper::instance();
}

CredentialSaver::~CredentialSaver()
{
    {
        std::lock_guard lock(m_listener->mutex);
        m_listener->context = nullptr;
    }
    retireBusyWorker();
}

void CredentialSaver::retireBusyWorker()
{
    if (m_current && !m_current->ended.load())
        SerialQueueReaper::instance().retire(std::move(m_worker));
    m_worker.reset();
    m_current.reset();
}

QCoro::Task<void> CredentialSaver::save(TencentCredentials credentials)
{
    assertMainThread();
    // A save still under way (stuck in the broker) keeps its worker; this one starts on a new one.
    if (m_current && !m_current->ended.load())
        retireBusyWorker();
    if (!m_worker)
        m_worker = std::make_unique<SerialQueue>(QStringLiteral("credential save"));
    auto pending = std::make_shared<Pending>();
    m_current = pending;
    m_worker->async([pending, save = m_save, credentials, listener = m_listener] {
        try {
            save(credentials, pending->giveUp.get_token());
        } catch (...) {
            pending->failure = std::current_exception();
        }
        pending->ended = true;
        std::lock_guard lock(listener->mutex);
        if (listener->context)
            postToMainThread(listener->context, [pending] { pending->done.fire(); });
    });
    const double timeout = m_timeoutSeconds;
    // Only the shared state is touched after the wait: the saver may be gone by then.
    const WaitOutcome outcome = co_await pending->done.wait(CancellationToken(), timeout, WaitClock::boot);
    if (outcome != WaitOutcome::completed) {
        pending->giveUp.request_stop();
        throw CredentialError::message(QStringLiteral("凭证保存超时"));
    }
    if (pending->failure)
        std::rethrow_exception(pending->failure);
}

} // namespace sonvela
