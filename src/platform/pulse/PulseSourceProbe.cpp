/*
 * Answers listSources by running a blocking query on a thread-pool worker. The worker hands its
 * result or exception back through a QPromise that the coroutine awaits. The query opens a private
 * main loop and context, and each request raises Answer::pendingOperations, which its callback
 * lowers. One deadline bounds every wait, including the time spent queued for a worker.
 */
#include "platform/pulse/PulseSourceProbe.h"

#include "core/async/MainThread.h"
#include "core/capture/CaptureError.h"
#include "platform/pulse/PulseError.h"

#include <QCoroFuture>
#include <QDeadlineTimer>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <unistd.h>

#include <memory>

namespace sonvela {

namespace {

// The error for a libpulse error code: a refused client is the capture's permission error.
[[noreturn]] void fail(int code)
{
    if (code == PA_ERR_ACCESS)
        throw CaptureError::permissionDenied();
    // A zero code from a context that recorded no error still throws, as PA_ERR_UNKNOWN.
    throw PulseError(code != 0 ? code : PA_ERR_UNKNOWN);
}

// What the server's callbacks collect, on the querying thread.
struct Answer {
    const PulseBrowserIdentity* browser = nullptr;
    QString defaultSinkName;
    bool defaultSinkHasMonitor = false;
    bool browserStream = false;
    // Raised for each request that is started and lowered once by each callback when its reply
    // ends; zero means every reply has arrived.
    int pendingOperations = 0;
};

// One connection to the server on a plain main loop, iterated by the querying thread until a condition
// holds or the deadline passes.
class ProbeConnection {
public:
    explicit ProbeConnection(QDeadlineTimer deadline)
        : m_deadline(deadline)
        , m_loop(pa_mainloop_new())
        , m_context(m_loop == nullptr ? nullptr : pa_context_new(pa_mainloop_get_api(m_loop), "Sonvela source probe"))
    {
    }

    // Connects and waits until the context is ready.
    void connect(const QString& serverAddress)
    {
        if (m_context == nullptr)
            fail(PA_ERR_INTERNAL);
        const QByteArray server = serverAddress.toUtf8();
        // An empty address passes null so libpulse picks its default server;
        // PA_CONTEXT_NOAUTOSPAWN keeps a missing server from being started.
        if (pa_context_connect(m_context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                nullptr)
            < 0)
            fail(pa_context_errno(m_context));
        iterateUntil([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; });
    }

    ~ProbeConnection()
    {
        // The context is disconnected before it is unreferenced, and the loop is freed last
        // because the context was made on its API.
        if (m_context != nullptr) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop != nullptr)
            pa_mainloop_free(m_loop);
    }

    ProbeConnection(const ProbeConnection&) = delete;
    ProbeConnection& operator=(const ProbeConnection&) = delete;

    pa_context* context() const { return m_context; }

    // Counts an operation the caller started; its callback lowers the count at its end.
    void track(pa_operation* operation, Answer& answer)
    {
        if (operation == nullptr)
            fail(pa_context_errno(m_context));
        // Only the completion callback matters, so the operation handle is dropped at once; a null
        // operation means the request was never sent.
        pa_operation_unref(operation);
        ++answer.pendingOperations;
    }

    template <typename Condition>
    void iterateUntil(Condition condition)
    {
        while (!condition()) {
            if (m_deadline.hasExpired())
                throw PulseError(PA_ERR_TIMEOUT);
            // Each poll waits until the deadline at most, as whole microseconds with a floor of 1,
            // and never longer than 100 ms, so the deadline is rechecked at least that often.
            const qint64 remainingMicroseconds = std::max<qint64>(1, m_deadline.remainingTimeNSecs() / 1000);
            if (pa_mainloop_prepare(m_loop, static_cast<int>(std::min<qint64>(remainingMicroseconds, 100000))) < 0
                || pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0)
                throw PulseError(PA_ERR_INTERNAL);
            // A context that has failed or terminated ends the wait with its own error, so a
            // dropped connection does not wait out the deadline.
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
                fail(pa_context_errno(m_context));
        }
    }

private:
    QDeadlineTimer m_deadline;
    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

void serverInfoCallback(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* answer = static_cast<Answer*>(userdata);
    if (info != nullptr)
        answer->defaultSinkName = QString::fromUtf8(info->default_sink_name);
    --answer->pendingOperations;
}

void sinkInfoCallback(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* answer = static_cast<Answer*>(userdata);
    // The list callback runs once per item and once more with eol set, and only that last call
    // lowers the count.
    if (eol != 0) {
        --answer->pendingOperations;
        return;
    }
    if (info != nullptr && info->monitor_source_name != nullptr && info->monitor_source_name[0] != '\0')
        answer->defaultSinkHasMonitor = true;
}

void sinkInputInfoCallback(pa_context*, const pa_sink_input_info* info, int eol, void* userdata)
{
    auto* answer = static_cast<Answer*>(userdata);
    if (eol != 0) {
        --answer->pendingOperations;
        return;
    }
    if (info == nullptr)
        return;
    // A missing property reads as null and becomes an empty string before matching.
    const QString binary = QString::fromUtf8(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY));
    const QString name = QString::fromUtf8(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME));
    if (answer->browser->matchesClient(binary, name))
        answer->browserStream = true;
}

} // namespace

PulseSourceProbe::PulseSourceProbe()
    : PulseSourceProbe(Settings {})
{
}

PulseSourceProbe::PulseSourceProbe(Settings settings)
    : m_settings(std::move(settings))
{
}

QCoro::Task<AudioSourceInventory> PulseSourceProbe::listSources()
{
    assertMainThread();
    // The promise is shared with the worker, and the lambda copies the settings, so neither
    // depends on the probe or this coroutine frame staying alive.
    auto promise = std::make_shared<QPromise<AudioSourceInventory>>();
    QFuture<AudioSourceInventory> future = promise->future();
    promise->start();
    // The bound counts from the call, also while the query waits for a worker thread.
    const QDeadlineTimer deadline(m_settings.timeoutMilliseconds);
    QThreadPool::globalInstance()->start([promise, settings = m_settings, deadline] {
        try {
            promise->addResult(query(settings, deadline));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    // Resumes when the worker finishes, with its result.
    co_return co_await future;
}

AudioSourceInventory PulseSourceProbe::query(const Settings& settings, QDeadlineTimer deadline)
{
    // Declared first: it outlives the connection, whose teardown may still reach the callbacks.
    Answer answer;
    answer.browser = &settings.browser;
    ProbeConnection connection { deadline };
    connection.connect(settings.serverAddress);

    // The server info and the sink-input list are requested together, and both must finish before
    // the default sink's name is known.
    connection.track(pa_context_get_server_info(connection.context(), serverInfoCallback, &answer), answer);
    connection.track(pa_context_get_sink_input_info_list(connection.context(), sinkInputInfoCallback, &answer), answer);
    connection.iterateUntil([&answer] { return answer.pendingOperations == 0; });

    if (!answer.defaultSinkName.isEmpty()) {
        const QByteArray sinkName = answer.defaultSinkName.toUtf8();
        connection.track(
            pa_context_get_sink_info_by_name(connection.context(), sinkName.constData(), sinkInfoCallback, &answer),
            answer);
        connection.iterateUntil([&answer] { return answer.pendingOperations == 0; });
    }

    AudioSourceInventory inventory;
    inventory.systemOutputAvailable = answer.defaultSinkHasMonitor;
    // A browser process of this user counts even when none of its streams is playing.
    inventory.browserRunning = answer.browserStream || settings.browser.isRunning(getuid());
    return inventory;
}

} // namespace sonvela
