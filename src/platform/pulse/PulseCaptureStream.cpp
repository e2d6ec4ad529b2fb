/*
 * Records from the sound server through libpulse on its own threaded main loop and turns the
 * recordings into packets of a fixed size at a steady cadence. prepare() connects a context and
 * takes a first snapshot of server, sinks and, for browser capture, sink inputs, to check that a
 * default sink with a monitor exists. start() subscribes to server, sink and sink-input events and
 * attaches record streams: one on the default sink's monitor, or one per browser playback stream
 * plus latency anchors on servers other than PipeWire. Every event leads to a refresh, and
 * reconcile() fits the attachments to the new snapshot; a vanished default sink or a dead stream
 * counts as a failure only after a grace period. Read callbacks feed a mixer keyed by attachment,
 * and deliverPackets mixes packets out to the output on a clock. The phase, read and written only
 * under the loop's lock, orders all of this, and each pending request is a promise that is settled
 * once.
 */
#include "platform/pulse/PulseCaptureStream.h"

#include "core/base/Checks.h"
#include "core/base/Uptime.h"
#include "core/capture/AudioCaptureLog.h"
#include "core/capture/AudioCaptureOutput.h"
#include "core/capture/CaptureError.h"
#include "platform/pulse/PulseError.h"

#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cstring>

namespace sonvela {

namespace {

// How long a recording stream that died while what it records is still in place is given before the
// death counts as a failure: the server may still be moving or ending the stream it recorded. A missing
// default sink gets the same time: PipeWire announces a server without a default sink between removing
// the last output and adding its fallback sink.
constexpr pa_usec_t deathConfirmationDelay = 250 * PA_USEC_PER_MSEC;
// Packets the clock may owe before it gives up catching up (after the thread was held up).
constexpr qint64 maximumCatchUpPackets = 10;
// Frames a recording may pile up before its oldest are dropped, in packets.
constexpr qint64 maximumBacklogPackets = 5;

// libpulse's own text, for standard error.
QString rawErrorText(int error)
{
    return PulseError(error).rawText();
}

} // namespace

// The packet size comes from the settings: for example, 48000 Hz and 20 ms give 960 frames, and
// the mixer then holds at most 4800 frames per input.
PulseCaptureStream::PulseCaptureStream(PulseCaptureSettings settings, Target target, PulseBrowserIdentity browser,
    std::shared_ptr<AudioCaptureOutput> output)
    : m_settings(std::move(settings))
    , m_target(target)
    , m_browser(std::move(browser))
    , m_output(std::move(output))
    , m_sampleSpec { PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(m_settings.sampleRate),
        static_cast<uint8_t>(m_settings.channelCount) }
    , m_packetFrames(static_cast<qsizetype>(m_settings.sampleRate) * m_settings.packetMilliseconds / 1000)
    , m_loop("Sonvela.audio")
    , m_mixer(m_settings.channelCount, m_packetFrames, m_packetFrames * maximumBacklogPackets)
{
}

// stop() returns at once when already called, so an explicit stop before destruction costs nothing
// here.
PulseCaptureStream::~PulseCaptureStream()
{
    stop();
}

// A future that is already finished with the error, for failures found before any request exists.
QFuture<void> PulseCaptureStream::failedFuture(std::exception_ptr error)
{
    QPromise<void> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
}

// Emptying the optional makes any later resolve or reject of the same request do nothing. Several
// failure paths can therefore settle a request without checking which one came first.
void PulseCaptureStream::resolve(std::optional<QPromise<void>>& request)
{
    if (!request)
        return;
    request->finish();
    request.reset();
}

// As resolve(), but the future carries `error`.
void PulseCaptureStream::reject(std::optional<QPromise<void>>& request, std::exception_ptr error)
{
    if (!request)
        return;
    request->setException(error);
    request->finish();
    request.reset();
}

QFuture<void> PulseCaptureStream::prepare()
{
    {
        // After a first prepare() the loop thread owns the phase.
        PulseMainLoop::Lock lock(m_loop);
        // A second prepare(), or one after stop(), is refused with PA_ERR_BADSTATE.
        if (phase() != Phase::idle)
            return failedFuture(std::make_exception_ptr(PulseError(PA_ERR_BADSTATE)));
    }
    // A loop that cannot start leaves the phase idle.
    if (!m_loop.isValid() || !m_loop.start())
        return failedFuture(std::make_exception_ptr(PulseError(PA_ERR_INTERNAL)));

    PulseMainLoop::Lock lock(m_loop);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Sonvela");
    m_context = pa_context_new_with_proplist(m_loop.api(), nullptr, properties);
    pa_proplist_free(properties);
    // Marked failed so that start() refuses with PA_ERR_BADSTATE.
    if (m_context == nullptr) {
        setPhase(Phase::failed);
        return failedFuture(std::make_exception_ptr(PulseError(PA_ERR_INTERNAL)));
    }
    // Set before connecting, so every state change of the context reaches contextStateCallback,
    // which starts the first refresh on READY.
    pa_context_set_state_callback(m_context, contextStateCallback, this);

    setPhase(Phase::preparing);
    // The promise exists before connecting because the state callback, running on the loop thread
    // once the lock is released, settles it through m_prepareRequest.
    m_prepareRequest.emplace();
    m_prepareRequest->start();
    QFuture<void> future = m_prepareRequest->future();

    const QByteArray server = m_settings.serverAddress.toUtf8();
    // Never start a server of our own: with none reachable the capture fails instead.
    if (pa_context_connect(m_context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr)
        < 0) {
        // An immediate connect failure: access denial is reported as permissionDenied, anything
        // else as a PulseError. m_contextError keeps the code for a later start().
        const int error = pa_context_errno(m_context);
        setPhase(Phase::failed);
        m_contextError = error;
        reject(m_prepareRequest,
            error == PA_ERR_ACCESS ? std::make_exception_ptr(CaptureError::permissionDenied())
                                   : std::make_exception_ptr(PulseError(error)));
        return future;
    }
    // The timeout is armed only while the request is still pending; it is freed when the first
    // snapshot or a context failure settles the request.
    if (phase() == Phase::preparing)
        armTimeout();
    return future;
}

QFuture<void> PulseCaptureStream::start()
{
    PulseMainLoop::Lock lock(m_loop);
    // A failed prepare or a context that died after it reports its stored error; any other phase
    // gets PA_ERR_BADSTATE.
    if (phase() != Phase::prepared) {
        const int error = m_contextError != 0 ? m_contextError : PA_ERR_BADSTATE;
        return failedFuture(std::make_exception_ptr(PulseError(error)));
    }
    setPhase(Phase::starting);
    m_startRequest.emplace();
    m_startRequest->start();
    QFuture<void> future = m_startRequest->future();

    // Server events bring changes of the default sink, sink events outputs added or removed, and
    // sink-input events playback streams; subscribeCallback filters them before asking for a
    // refresh.
    pa_context_set_subscribe_callback(m_context, subscribeCallback, this);
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT);
    if (pa_operation* operation = pa_context_subscribe(m_context, mask, nullptr, nullptr))
        pa_operation_unref(operation);
    // One timeout bounds the whole start; completeStart or a failure frees it.
    armTimeout();
    refresh();
    return future;
}

void PulseCaptureStream::stop()
{
    if (m_stopped)
        return;
    // Set without the lock because only the caller's thread uses it: repeated calls and the
    // destructor's call return at once.
    m_stopped = true;
    {
        PulseMainLoop::Lock lock(m_loop);
        setPhase(Phase::stopped);
        freeTimeEvent(m_timeoutEvent);
        freeTimeEvent(m_recheckEvent);
        freeTimeEvent(m_tickEvent);
        detachAll();
        if (m_context != nullptr) {
            // The context's callbacks are cleared before disconnecting, so none can reach this
            // object afterwards.
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        // Any prepare or start still pending ends with CONNECTIONTERMINATED, so a coroutine
        // waiting on it resumes.
        const auto stopped = std::make_exception_ptr(PulseError(PA_ERR_CONNECTIONTERMINATED));
        reject(m_prepareRequest, stopped);
        reject(m_startRequest, stopped);
    }
    // The loop is stopped after the lock's scope has closed.
    m_loop.stop();
}

PulseCaptureStream::Phase PulseCaptureStream::phase() const
{
    // libpulse runs the threaded loop's callbacks with the lock held, so both the caller's thread
    // and the callbacks pass this check.
    SONVELA_CHECK(m_loop.isHeldByCaller(), "capture phase read without the loop's lock");
    return m_phase;
}

void PulseCaptureStream::setPhase(Phase phase)
{
    SONVELA_CHECK(m_loop.isHeldByCaller(), "capture phase changed without the loop's lock");
    m_phase = phase;
}

// ---- Server state -------------------------------------------------------------------------------------

void PulseCaptureStream::refresh()
{
    // Runs only on a ready context. A refresh asked for while one is in flight only sets
    // m_refreshAgain, so collections never overlap and no event is lost.
    if (m_context == nullptr || pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return;
    if (m_refreshPending) {
        m_refreshAgain = true;
        return;
    }
    m_refreshPending = true;
    m_refreshAgain = false;
    // m_refreshParts counts the replies still due: two for the default-sink target, three for
    // browser capture.
    m_collecting = {};
    m_refreshParts = 0;
    // Replies come in the order of the requests; the snapshot is complete with the last one.
    issueRefreshPart(pa_context_get_server_info(m_context, serverInfoCallback, this));
    issueRefreshPart(pa_context_get_sink_info_list(m_context, sinkInfoCallback, this));
    if (m_target == Target::browserStreams)
        issueRefreshPart(pa_context_get_sink_input_info_list(m_context, sinkInputInfoCallback, this));
    if (m_refreshParts == 0)
        m_refreshPending = false; // the context is going down; its state callback reports that
}

void PulseCaptureStream::issueRefreshPart(pa_operation* operation)
{
    // A request that could not be sent marks the snapshot failed but is not counted, so the count
    // still reaches zero with the last reply that is due.
    if (operation == nullptr) {
        m_collecting.failed = true;
        return;
    }
    pa_operation_unref(operation);
    ++m_refreshParts;
}

void PulseCaptureStream::finishRefreshPart()
{
    // The last part swaps the collected data into m_snapshot and acts on it. A refresh asked for
    // meanwhile runs only while starting or running, the phases that follow the server.
    if (--m_refreshParts > 0)
        return;
    m_refreshPending = false;
    m_snapshot = std::move(m_collecting);
    m_collecting = {};
    finishRefresh();
    if (m_refreshAgain && (phase() == Phase::starting || phase() == Phase::running))
        refresh();
}

void PulseCaptureStream::serverInfoCallback(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    if (info == nullptr)
        self->m_collecting.failed = true;
    else
    {
        // A null name becomes an empty string, which defaultSink() treats as having no default
        // sink.
        self->m_collecting.defaultSinkName = QString::fromUtf8(info->default_sink_name);
        // reconcileLatencyAnchors uses this to keep no anchors at all on a PipeWire server.
        self->m_collecting.pipeWire = QString::fromUtf8(info->server_name).contains(QLatin1String("PipeWire"));
    }
    self->finishRefreshPart();
}

void PulseCaptureStream::sinkInfoCallback(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    // eol is positive at the end of the list and negative on an error; either way this part is
    // done.
    if (eol != 0) {
        if (eol < 0)
            self->m_collecting.failed = true;
        self->finishRefreshPart();
        return;
    }
    self->m_collecting.sinks.push_back({ info->index, QString::fromUtf8(info->name), QString::fromUtf8(info->monitor_source_name) });
}

void PulseCaptureStream::sinkInputInfoCallback(pa_context*, const pa_sink_input_info* info, int eol, void* userdata)
{
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    if (eol != 0) {
        if (eol < 0)
            self->m_collecting.failed = true;
        self->finishRefreshPart();
        return;
    }
    // pa_proplist_gets yields null for an absent property, which becomes the empty string
    // matchesClient expects for one.
    const QString binary = QString::fromUtf8(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY));
    const QString name = QString::fromUtf8(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME));
    // The browser test runs once per stream here, so reconcile works from a flag.
    self->m_collecting.sinkInputs.push_back({ info->index, info->sink, self->m_browser.matchesClient(binary, name) });
}

const PulseCaptureStream::SinkEntry* PulseCaptureStream::defaultSink() const
{
    // Returns the default sink only when it has a monitor source to record. Null means no usable
    // output device to both prepare and reconcile. The pointer refers into m_snapshot and is valid
    // until the next snapshot replaces it.
    if (m_snapshot.defaultSinkName.isEmpty())
        return nullptr;
    for (const SinkEntry& sink : m_snapshot.sinks) {
        if (sink.name == m_snapshot.defaultSinkName)
            return sink.monitorSourceName.isEmpty() ? nullptr : &sink;
    }
    return nullptr;
}

void PulseCaptureStream::finishRefresh()
{
    switch (phase()) {
    // The first snapshot decides prepare(): a failed query gives the context's error (UNKNOWN when
    // none is set), no usable default sink gives noDisplay, anything else resolves.
    case Phase::preparing:
        freeTimeEvent(m_timeoutEvent);
        if (m_snapshot.failed) {
            setPhase(Phase::failed);
            const int error = pa_context_errno(m_context);
            reject(m_prepareRequest, std::make_exception_ptr(PulseError(error != 0 ? error : PA_ERR_UNKNOWN)));
        } else if (defaultSink() == nullptr) {
            setPhase(Phase::failed);
            reject(m_prepareRequest, std::make_exception_ptr(CaptureError::noDisplay()));
        } else {
            setPhase(Phase::prepared);
            resolve(m_prepareRequest);
        }
        return;
    case Phase::starting:
    case Phase::running:
        reconcile();
        return;
    // Snapshots that land in any other phase are ignored.
    default:
        return;
    }
}

// ---- Following the server -----------------------------------------------------------------------------

void PulseCaptureStream::reconcile()
{
    if (m_snapshot.failed)
        return; // the context is failing; its state callback reports it
    const SinkEntry* sink = defaultSink();
    if (sink == nullptr) {
        // While starting, a missing default sink fails start at once; while running, it fails only
        // once confirmNoDefaultSink's grace period has passed.
        if (phase() == Phase::starting) {
            setPhase(Phase::failed);
            freeTimeEvent(m_timeoutEvent);
            detachAll();
            reject(m_startRequest, std::make_exception_ptr(PulseError(PA_ERR_NOENTITY)));
        } else if (confirmNoDefaultSink()) {
            fail(PA_ERR_NOENTITY); // no output device left to capture
        }
        return;
    }
    // A default sink that returns within the grace period ends the wait.
    if (m_noDefaultSinkUntil) {
        qCInfo(audioCaptureLog).noquote() << "default sink" << sink->name << "appeared";
        m_noDefaultSinkUntil.reset();
    }
    if (m_target == Target::defaultSinkMonitor) {
        reconcileDefaultSinkMonitor(*sink);
        return;
    }
    // Browser capture completes its start after one reconcile that did not fail, even when no
    // browser stream exists yet; the default-sink target completes when its stream becomes ready.
    if (!reconcileBrowserStreams())
        return;
    if (phase() == Phase::starting)
        completeStart();
}

void PulseCaptureStream::reconcileDefaultSinkMonitor(const SinkEntry& sink)
{
    // For this target the map holds at most one attachment, since a change of sink detaches the
    // old one before attaching the new one.
    Attachment* current = m_attachments.empty() ? nullptr : m_attachments.begin()->second.get();
    // A sink of the same name added anew (after the old one was removed) is another sink.
    if (current == nullptr || current->sinkName != sink.name || current->sinkIndex != sink.index) {
        if (current != nullptr) {
            qCInfo(audioCaptureLog).noquote() << "default sink is now" << sink.name << "; capturing its monitor";
            // Detached with its mixer input, so audio of the old sink that was not yet mixed is
            // dropped.
            detach(current->key);
        }
        attach(sink, PA_INVALID_INDEX);
        return;
    }
    // A stream that died on the same sink fails the capture only once its grace period has passed;
    // the recheck timer brings the refresh that checks again.
    if (current->died && confirmDeath(*current))
        fail(current->deathError);
}

bool PulseCaptureStream::reconcileBrowserStreams()
{
    // Keys are copied first because detach() erases entries from the map during the walk.
    std::vector<quint64> keys;
    for (const auto& [key, attachment] : m_attachments)
        keys.push_back(key);
    std::map<uint32_t, quint64> movedInputs; // sink input → its mixer input
    for (quint64 key : keys) {
        Attachment& attachment = *m_attachments.at(key);
        // Anchors are handled by reconcileLatencyAnchors.
        if (attachment.latencyAnchor)
            continue;
        const auto input = std::find_if(m_snapshot.sinkInputs.begin(), m_snapshot.sinkInputs.end(),
            [&](const SinkInputEntry& entry) { return entry.index == attachment.sinkInputIndex; });
        // A stream that is gone from the snapshot, or no longer judged to be the browser's, is
        // detached together with its mixer input.
        if (input == m_snapshot.sinkInputs.end() || !input->isBrowser) {
            qCInfo(audioCaptureLog) << "browser playback stream" << attachment.sinkInputIndex << "ended";
            detach(key);
        } else if (input->sinkIndex != attachment.sinkIndex) {
            qCInfo(audioCaptureLog) << "browser playback stream" << attachment.sinkInputIndex << "moved to sink"
                                    << input->sinkIndex;
            // Attached again below, on its new sink, into the same mixer input: what the old recording
            // delivered and the mixer has not sent yet goes out first, and the new recording follows it.
            movedInputs.emplace(attachment.sinkInputIndex, key);
            // For example, if playback stream 42 moves from sink 3 to sink 5, its key k is saved,
            // the old record stream is closed but mixer input k stays, and the pass below attaches
            // stream 42 on sink 5 under key k.
            detach(key, KeepMixerInput::yes);
        } else if (attachment.died && confirmDeath(attachment)) {
            fail(attachment.deathError);
            // Returns false so that the caller does not go on to completeStart after the capture
            // has failed.
            return false;
        }
    }
    for (const SinkInputEntry& input : m_snapshot.sinkInputs) {
        if (!input.isBrowser)
            continue;
        const bool attached = std::any_of(m_attachments.begin(), m_attachments.end(),
            [&](const auto& entry) { return entry.second->sinkInputIndex == input.index; });
        if (attached)
            continue;
        const auto sink = std::find_if(m_snapshot.sinks.begin(), m_snapshot.sinks.end(),
            [&](const SinkEntry& entry) { return entry.index == input.sinkIndex; });
        // A stream on a sink that is missing from the snapshot or has no monitor stays unrecorded
        // until a later refresh finds it recordable.
        if (sink == m_snapshot.sinks.end() || sink->monitorSourceName.isEmpty())
            continue;
        qCInfo(audioCaptureLog) << "capturing browser playback stream" << input.index;
        const auto moved = movedInputs.find(input.index);
        if (moved != movedInputs.end()) {
            attach(*sink, input.index, moved->second);
            movedInputs.erase(moved);
        } else {
            attach(*sink, input.index);
        }
    }
    for (const auto& [sinkInput, key] : movedInputs)
        m_mixer.removeInput(key); // moved to a sink that cannot be recorded
    reconcileLatencyAnchors();
    return true;
}

// Anchors are record streams whose data is dropped. An anchor is kept on every sink with a monitor
// unless the server is PipeWire, and an anchor whose sink is gone is removed.
void PulseCaptureStream::reconcileLatencyAnchors()
{
    // An anchor that died stays in place, dead, while its sink exists: made anew it might die again at
    // once and again on every refresh.
    auto wanted = [&](const Attachment& anchor) {
        if (m_snapshot.pipeWire)
            return false;
        return std::any_of(m_snapshot.sinks.begin(), m_snapshot.sinks.end(),
            [&](const SinkEntry& sink) { return sink.index == anchor.sinkIndex; });
    };
    std::vector<quint64> unwanted;
    for (const auto& [key, attachment] : m_attachments) {
        if (attachment->latencyAnchor && !wanted(*attachment))
            unwanted.push_back(key);
    }
    for (quint64 key : unwanted)
        detach(key);
    if (m_snapshot.pipeWire)
        return;
    for (const SinkEntry& sink : m_snapshot.sinks) {
        const bool anchored = std::any_of(m_attachments.begin(), m_attachments.end(), [&](const auto& entry) {
            return entry.second->latencyAnchor && entry.second->sinkIndex == sink.index;
        });
        if (!anchored && !sink.monitorSourceName.isEmpty())
            attach(sink, PA_INVALID_INDEX, std::nullopt, true);
    }
}

bool PulseCaptureStream::confirmDeath(Attachment& attachment)
{
    // The first call sets a deadline 250 ms ahead and schedules a recheck. A stream found dead at
    // t, and still dead at a refresh at t + 300 ms, fails then; at t + 100 ms the recheck is only
    // renewed.
    const pa_usec_t now = pa_rtclock_now();
    if (!attachment.confirmDeathAt) {
        attachment.confirmDeathAt = now + deathConfirmationDelay;
        scheduleRecheck(*attachment.confirmDeathAt);
        return false;
    }
    if (now < *attachment.confirmDeathAt) {
        scheduleRecheck(*attachment.confirmDeathAt);
        return false;
    }
    return true;
}

bool PulseCaptureStream::confirmNoDefaultSink()
{
    const pa_usec_t now = pa_rtclock_now();
    // Works like confirmDeath, with one deadline for the whole server; reconcile clears it when a
    // default sink appears.
    if (!m_noDefaultSinkUntil) {
        qCInfo(audioCaptureLog) << "the server has no default sink; waiting for one";
        m_noDefaultSinkUntil = now + deathConfirmationDelay;
        scheduleRecheck(*m_noDefaultSinkUntil);
        return false;
    }
    if (now < *m_noDefaultSinkUntil) {
        scheduleRecheck(*m_noDefaultSinkUntil);
        return false;
    }
    return true;
}

// ---- Record streams -----------------------------------------------------------------------------------

void PulseCaptureStream::attach(
    const SinkEntry& sink, uint32_t sinkInputIndex, std::optional<quint64> mixerInput, bool latencyAnchor)
{
    auto attachment = std::make_unique<Attachment>();
    attachment->owner = this;
    // A moved stream reuses its kept key; otherwise keys only rise, so a new recording never
    // shares a mixer input with a gone one.
    attachment->key = mixerInput ? *mixerInput : ++m_nextKey;
    attachment->latencyAnchor = latencyAnchor;
    attachment->sinkInputIndex = sinkInputIndex;
    attachment->sinkIndex = sink.index;
    attachment->sinkName = sink.name;

    const QByteArray name = latencyAnchor ? QByteArrayLiteral("Sonvela latency anchor")
        : sinkInputIndex == PA_INVALID_INDEX
        ? QByteArrayLiteral("Sonvela capture")
        : QByteArrayLiteral("Sonvela capture of playback stream ") + QByteArray::number(sinkInputIndex);
    attachment->stream = pa_stream_new(m_context, name.constData(), &m_sampleSpec, nullptr);
    bool connected = attachment->stream != nullptr;
    if (connected) {
        pa_stream_set_state_callback(attachment->stream, streamStateCallback, attachment.get());
        pa_stream_set_read_callback(attachment->stream, streamReadCallback, attachment.get());
        // With a sink input given, the record stream carries only that playback stream's audio,
        // taken on the sink's monitor.
        if (sinkInputIndex != PA_INVALID_INDEX)
            connected = pa_stream_set_monitor_stream(attachment->stream, sinkInputIndex) >= 0;
    }
    if (connected) {
        pa_buffer_attr attributes;
        std::memset(&attributes, 0xff, sizeof attributes); // every field "server's choice" ...
        // For 20 ms of 48000 Hz stereo float32, fragsize is 960 frames × 8 bytes = 7680 bytes.
        attributes.fragsize = static_cast<uint32_t>(
            pa_usec_to_bytes(static_cast<pa_usec_t>(m_settings.packetMilliseconds) * PA_USEC_PER_MSEC, &m_sampleSpec));
        // ... but fragments of one packet, as the latency of the source. A monitor stream never moves on
        // its own to another source: this class decides where to follow.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        const QByteArray source = sink.monitorSourceName.toUtf8();
        connected = pa_stream_connect_record(attachment->stream, source.constData(), &attributes, flags) >= 0;
    }
    // The entry and its mixer input are stored even when connecting failed, so that reconcile
    // later finds a dead attachment and applies the grace period. Anchors get no mixer input
    // because their data is never mixed.
    if (!latencyAnchor)
        m_mixer.addInput(attachment->key);
    Attachment* added = attachment.get();
    m_attachments.emplace(added->key, std::move(attachment));
    if (!connected) {
        added->died = true;
        added->deathError = pa_context_errno(m_context);
        // On the default sink's monitor there is nothing to wait for while starting, so start
        // fails at once. Otherwise a refresh lets reconcile judge the dead attachment.
        if (phase() == Phase::starting && m_target == Target::defaultSinkMonitor) {
            setPhase(Phase::failed);
            freeTimeEvent(m_timeoutEvent);
            const int error = added->deathError;
            detachAll();
            reject(m_startRequest, std::make_exception_ptr(PulseError(error)));
            return;
        }
        refresh();
    }
}

void PulseCaptureStream::detach(quint64 key, KeepMixerInput keepMixerInput)
{
    auto it = m_attachments.find(key);
    if (it == m_attachments.end())
        return;
    Attachment& attachment = *it->second;
    if (attachment.stream != nullptr) {
        // Cleared first so that no more data for this key reaches the mixer.
        pa_stream_set_read_callback(attachment.stream, nullptr, nullptr);
        if (pa_stream_get_state(attachment.stream) == PA_STREAM_CREATING) {
            // The server has not created it yet, so it cannot be disconnected yet: a callback that needs
            // nothing of this object does it once it is ready, and releases it.
            pa_stream_set_state_callback(attachment.stream, closingStreamStateCallback, nullptr);
        } else {
            pa_stream_set_state_callback(attachment.stream, nullptr, nullptr);
            if (pa_stream_get_state(attachment.stream) == PA_STREAM_READY)
                pa_stream_disconnect(attachment.stream);
            pa_stream_unref(attachment.stream);
        }
    }
    // A moved stream keeps its mixer input, so the data already collected still goes out before
    // the new recording's.
    if (keepMixerInput == KeepMixerInput::no)
        m_mixer.removeInput(key);
    m_attachments.erase(it);
}

void PulseCaptureStream::detachAll()
{
    while (!m_attachments.empty())
        detach(m_attachments.begin()->first);
}

void PulseCaptureStream::streamStateCallback(pa_stream* stream, void* userdata)
{
    auto* attachment = static_cast<Attachment*>(userdata);
    PulseCaptureStream* self = attachment->owner;
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY: {
        attachment->ready = true;
        const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
        // A server that grants another format than the one asked for clears formatMatches, which
        // sends every read of this stream down the format-failure path.
        attachment->formatMatches = spec != nullptr && pa_sample_spec_equal(spec, &self->m_sampleSpec);
        // For the default-sink target the first ready stream completes the start; browser capture
        // completes in reconcile.
        if (self->phase() == Phase::starting && self->m_target == Target::defaultSinkMonitor)
            self->completeStart();
        return;
    }
    case PA_STREAM_FAILED: {
        attachment->died = true;
        attachment->deathError = pa_context_errno(self->m_context);
        if (self->phase() == Phase::starting && self->m_target == Target::defaultSinkMonitor) {
            self->setPhase(Phase::failed);
            self->freeTimeEvent(self->m_timeoutEvent);
            // Copied first, because detachAll() frees the attachment.
            const int error = attachment->deathError;
            self->detachAll(); // frees `attachment`
            self->reject(self->m_startRequest, std::make_exception_ptr(PulseError(error)));
            return;
        }
        // While running, a refresh lets reconcile apply the grace period; in other phases the
        // death is only recorded.
        if (self->phase() == Phase::running)
            self->refresh();
        return;
    }
    default:
        return;
    }
}

// Takes no userdata, so it still works after the Attachment is gone. A ready stream is
// disconnected, which brings TERMINATED, and on FAILED or TERMINATED the last reference is
// dropped.
void PulseCaptureStream::closingStreamStateCallback(pa_stream* stream, void*)
{
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        pa_stream_disconnect(stream);
        return;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        return;
    default:
        return;
    }
}

void PulseCaptureStream::streamReadCallback(pa_stream* stream, size_t, void* userdata)
{
    auto* attachment = static_cast<Attachment*>(userdata);
    PulseCaptureStream* self = attachment->owner;
    const size_t frameBytes = pa_frame_size(&self->m_sampleSpec);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        // A peek failure is reported to the output as a conversion failure and ends this read.
        if (pa_stream_peek(stream, &data, &bytes) < 0) {
            self->m_output->handleConversionFailure(rawErrorText(pa_context_errno(self->m_context)));
            return;
        }
        if (bytes == 0)
            return; // nothing buffered after all
        // Counted in frames of the requested format; used only when the format matched.
        const auto frames = static_cast<qsizetype>(bytes / frameBytes);
        if (self->phase() != Phase::running || attachment->latencyAnchor) {
            // Recorded before the clock runs or after it ended, or by an anchor: dropped.
        } else if (!attachment->formatMatches) {
            // The buffer carries only the real format and no samples, for the output to judge.
            const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
            AudioCaptureBuffer buffer;
            if (spec != nullptr)
                buffer.format = AudioBufferFormat { static_cast<double>(spec->rate), spec->channels, spec->format == PA_SAMPLE_FLOAT32NE };
            // Dropped before the handler runs, because failOnFormat() frees the stream.
            pa_stream_drop(stream);
            if (!self->m_output->handleBuffer(buffer, systemUptime())) {
                self->failOnFormat(); // frees `attachment` and its stream
                return;
            }
            continue;
        } else if (data != nullptr) {
            // pa_stream_peek gives null data with a nonzero size for a hole, which the next branch
            // turns into silence.
            self->m_mixer.append(attachment->key, static_cast<const float*>(data), frames);
        } else {
            self->m_mixer.appendSilence(attachment->key, frames); // a hole in the recording
        }
        pa_stream_drop(stream);
    }
    // Packets go out from here whenever the recording allows, so the clock's own wake-up is needed only
    // while nothing is recorded.
    if (self->phase() == Phase::running && !attachment->latencyAnchor)
        self->deliverPackets(Delivery::onRead);
}

// ---- Lifecycle and failures ---------------------------------------------------------------------------

void PulseCaptureStream::contextStateCallback(pa_context* context, void* userdata)
{
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        // The first snapshot is requested only once the context is ready; refresh() does nothing
        // before that.
        if (self->phase() == Phase::preparing)
            self->refresh();
        return;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        // libpulse may report no error for a plain termination; CONNECTIONTERMINATED stands in
        // then.
        const int error = pa_context_errno(context) != 0 ? pa_context_errno(context) : PA_ERR_CONNECTIONTERMINATED;
        self->m_contextError = error;
        switch (self->phase()) {
        case Phase::preparing:
            self->setPhase(Phase::failed);
            self->freeTimeEvent(self->m_timeoutEvent);
            self->reject(self->m_prepareRequest,
                error == PA_ERR_ACCESS ? std::make_exception_ptr(CaptureError::permissionDenied())
                                       : std::make_exception_ptr(PulseError(error)));
            return;
        case Phase::prepared:
            // No request is pending, so the phase alone carries the failure, and start() reports
            // m_contextError.
            self->setPhase(Phase::failed); // start() reports it
            return;
        case Phase::starting:
            self->setPhase(Phase::failed);
            self->freeTimeEvent(self->m_timeoutEvent);
            self->detachAll();
            self->reject(self->m_startRequest, std::make_exception_ptr(PulseError(error)));
            return;
        case Phase::running:
            // A running capture reports the interruption once to the output.
            self->fail(error);
            return;
        default:
            return;
        }
    }
    default:
        return;
    }
}

void PulseCaptureStream::subscribeCallback(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata)
{
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // Sink-input events matter only for browser capture.
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && self->m_target != Target::browserStreams)
        return;
    // A sink's own changes (volume, suspension) change nothing here; its coming and going may.
    if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_CHANGE)
        return;
    // The event's details are not used: any relevant event asks for a new snapshot, and refresh()
    // merges events that arrive during a collection.
    if (self->phase() == Phase::starting || self->phase() == Phase::running)
        self->refresh();
}

void PulseCaptureStream::completeStart()
{
    // A second ready stream or a later reconcile finds the phase running and returns.
    if (phase() != Phase::starting)
        return;
    freeTimeEvent(m_timeoutEvent);
    setPhase(Phase::running);
    // The clock starts before the request resolves, so packets are counted from the moment the
    // capture runs.
    startClock();
    resolve(m_startRequest);
}

void PulseCaptureStream::fail(int error)
{
    // endRecording() returns false when the capture has already failed or stopped, so an
    // interruption is reported at most once.
    if (!endRecording())
        return;
    const PulseError failure(error);
    qCWarning(audioCaptureLog).noquote() << "capture interrupted:" << failure.rawText();
    m_output->handleInterruption(failure.description());
}

void PulseCaptureStream::failOnFormat()
{
    // The output has reported the format problem; without an end here the clock would go on sending
    // silence, and a dead capture would look like a quiet one.
    if (endRecording())
        qCWarning(audioCaptureLog) << "capture stopped: the recorded audio has a format that cannot be used";
}

bool PulseCaptureStream::endRecording()
{
    // Moves to failed and frees all three timers and every record stream. The context stays
    // connected until stop().
    if (phase() == Phase::failed || phase() == Phase::stopped)
        return false;
    setPhase(Phase::failed);
    freeTimeEvent(m_timeoutEvent);
    freeTimeEvent(m_recheckEvent);
    freeTimeEvent(m_tickEvent);
    detachAll();
    return true;
}

void PulseCaptureStream::freeTimeEvent(pa_time_event*& event)
{
    if (event == nullptr)
        return;
    // The pointer is taken by reference and set to null, so a second free does nothing and null
    // checks elsewhere stay correct.
    m_loop.api()->time_free(event);
    event = nullptr;
}

void PulseCaptureStream::armTimeout()
{
    // Replaces any earlier timeout; the callback acts only while prepare or start is still
    // pending.
    freeTimeEvent(m_timeoutEvent);
    const pa_usec_t at = pa_rtclock_now() + static_cast<pa_usec_t>(m_settings.requestTimeoutMilliseconds) * PA_USEC_PER_MSEC;
    m_timeoutEvent = pa_context_rttime_new(m_context, at, timeoutCallback, this);
}

void PulseCaptureStream::timeoutCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
{
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    self->freeTimeEvent(self->m_timeoutEvent);
    const auto timedOut = std::make_exception_ptr(PulseError(PA_ERR_TIMEOUT));
    if (self->phase() == Phase::preparing) {
        self->setPhase(Phase::failed);
        self->m_contextError = PA_ERR_TIMEOUT;
        self->reject(self->m_prepareRequest, timedOut);
    } else if (self->phase() == Phase::starting) {
        self->setPhase(Phase::failed);
        self->detachAll();
        self->reject(self->m_startRequest, timedOut);
    }
}

void PulseCaptureStream::scheduleRecheck(pa_usec_t at)
{
    // One re-check serves every waiting deadline: the earliest one is kept, and the re-check schedules
    // the next.
    if (m_recheckEvent != nullptr && m_recheckAt <= at)
        return;
    // A re-check that is already set for an earlier time is kept.
    m_recheckAt = at;
    if (m_recheckEvent != nullptr)
        pa_context_rttime_restart(m_context, m_recheckEvent, at);
    else
        m_recheckEvent = pa_context_rttime_new(m_context, at, recheckCallback, this);
}

void PulseCaptureStream::recheckCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
{
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    self->freeTimeEvent(self->m_recheckEvent);
    // The refresh runs reconcile again, which calls confirmDeath or confirmNoDefaultSink; these
    // fail the capture or schedule the next re-check.
    self->refresh();
}

// ---- The packet clock ---------------------------------------------------------------------------------

void PulseCaptureStream::startClock()
{
    // The frame count starts when the capture starts running; the first tick comes one packet
    // later.
    m_clockStart = pa_rtclock_now();
    m_emittedFrames = 0;
    const pa_usec_t first = m_clockStart + static_cast<pa_usec_t>(m_settings.packetMilliseconds) * PA_USEC_PER_MSEC;
    m_tickEvent = pa_context_rttime_new(m_context, first, tickCallback, this);
}

void PulseCaptureStream::tickCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
{
    static_cast<PulseCaptureStream*>(userdata)->deliverPackets(Delivery::onClock);
}

void PulseCaptureStream::deliverPackets(Delivery delivery)
{
    if (phase() != Phase::running)
        return;
    const qint64 rate = m_settings.sampleRate;
    const auto elapsed = static_cast<qint64>(pa_rtclock_now() - m_clockStart);
    // For example, at 48000 Hz, 30 ms after the start 1440 frames are due.
    const qint64 dueFrames = elapsed * rate / static_cast<qint64>(PA_USEC_PER_SEC);
    if (dueFrames - m_emittedFrames > maximumCatchUpPackets * m_packetFrames) {
        // The thread was held up for long: skip the missed time instead of a burst of packets.
        qCInfo(audioCaptureLog) << "packet clock skipped" << (dueFrames - m_emittedFrames) << "frames";
        // For example, after a 500 ms stall with 960-frame packets, 24000 frames are owed, more
        // than 9600. The count jumps to due − 960, so exactly one packet goes out now.
        m_emittedFrames = dueFrames - m_packetFrames;
    }
    // The packets due by the clock; on a read also the next one when every recording already holds its
    // frames whole: the packet the clock would take on its next tick, taken as it arrives. The clock never
    // runs more than that one packet ahead, so the cadence stays the clock's.
    qint64 deliverUntil = dueFrames;
    // For example, after the 20 ms tick has sent one packet, a read at 30 ms with every input
    // holding a packet gives 960 + 960 > 1440, so deliverUntil becomes 2400. A second packet goes
    // out early, and the next tick moves to 60 ms + 1 ms.
    if (delivery == Delivery::onRead && m_emittedFrames + m_packetFrames > dueFrames && m_mixer.everyInputHoldsAPacket())
        deliverUntil = dueFrames + m_packetFrames;
    // Whether this call sends any packet; on a read it decides whether the tick is moved.
    const bool delivered = m_emittedFrames + m_packetFrames <= deliverUntil;
    const AudioBufferFormat format { static_cast<double>(rate), m_settings.channelCount, true };
    while (m_emittedFrames + m_packetFrames <= deliverUntil) {
        // The mixer takes one packet from each input; whatever an input lacks is left to the
        // mixer.
        const std::vector<float>& packet = m_mixer.mixPacket();
        AudioCaptureBuffer buffer;
        buffer.format = format;
        buffer.samples = packet.data();
        buffer.frameCount = m_packetFrames;
        if (!m_output->handleBuffer(buffer, systemUptime())) {
            failOnFormat(); // ends the clock too
            return;
        }
        m_emittedFrames += m_packetFrames;
    }
    if (delivery == Delivery::onRead && !delivered)
        return; // the clock's wake-up stands
    // The next packet is due when its last frame has passed; a millisecond later avoids waking early.
    const pa_usec_t next = m_clockStart
        + static_cast<pa_usec_t>((m_emittedFrames + m_packetFrames) * static_cast<qint64>(PA_USEC_PER_SEC) / rate)
        + PA_USEC_PER_MSEC;
    // Moved rather than made anew: m_tickEvent exists from startClock() until endRecording() or
    // stop() frees it, and every path that frees it also leaves the running phase.
    pa_context_rttime_restart(m_context, m_tickEvent, next);
}

} // namespace sonvela
