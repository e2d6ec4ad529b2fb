#pragma once

#include "platform/pulse/PulseBrowserIdentity.h"
#include "platform/pulse/PulseMainLoop.h"
#include "platform/pulse/PulseMonitorMixer.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>

namespace sonvela {

class AudioCaptureOutput;

// How a capture talks to the sound server. The defaults are the capture's own format; tests change them.
struct PulseCaptureSettings {
    QString serverAddress; // empty: libpulse's default server (PULSE_SERVER, else the session's server)
    int sampleRate = 16000; // recorded as 32-bit float at this rate ...
    int channelCount = 2; // ... with this many channels
    int packetMilliseconds = 20; // the fragment size asked of the server and the packet cadence
    int requestTimeoutMilliseconds = 5000; // bound on connecting and on starting

    friend bool operator==(const PulseCaptureSettings&, const PulseCaptureSettings&) = default;
};

// The recording behind one capture: a libpulse context on its own threaded main loop (thread
// "Sonvela.audio"), record streams on the monitor of a sink and a clock that takes a packet from the
// mixer every `packetMilliseconds` and hands it to the output on that thread. A packet whose frames every
// recording already holds goes out as its audio is read, up to one packet ahead of the clock, so while
// audio arrives the clock's own wake-up never comes.
//
// Targets:
// - defaultSinkMonitor: the monitor of the server's default sink; when the default sink changes (also
//   when the old one is removed and the server picks another) recording moves to the new one.
// - browserStreams: every playback stream (sink input) of the browser, each recorded on its own with
//   pa_stream_set_monitor_stream on the monitor of the sink it plays to. Streams are attached as they
//   appear, dropped when they end and re-attached when they move to another sink; silence fills the
//   packets while none plays. On PulseAudio a moved stream's recording can only start once the move is
//   seen, and a sink that nothing asks for a short latency renders what the stream has buffered (up to
//   seconds) at once on arrival: that audio never reaches the new recording. So every sink there is held
//   at a packet's latency by a record stream of its monitor whose audio is dropped (a "latency anchor"),
//   which bounds the loss to the time the re-attachment takes. PipeWire's monitor streams follow a moved
//   stream by themselves and get no anchors.
//
// A failure after start (the server gone, no default sink again within a short grace, a recording stream
// killed for no reason the capture follows) is reported once through the output's interruption report and ends the recording. A
// buffer of a format the output cannot use ends the recording too (the output reports that one).
// Every member is called on one thread (the main thread); the destructor stops everything.
class PulseCaptureStream {
public:
    enum class Target { defaultSinkMonitor, browserStreams };

    PulseCaptureStream(PulseCaptureSettings settings, Target target, PulseBrowserIdentity browser,
        std::shared_ptr<AudioCaptureOutput> output);
    ~PulseCaptureStream();

    PulseCaptureStream(const PulseCaptureStream&) = delete;
    PulseCaptureStream& operator=(const PulseCaptureStream&) = delete;

    // Connects to the server and checks that it has a default sink. Fails with
    // CaptureError::permissionDenied when the server refuses access, CaptureError::noDisplay when there is
    // no sink to capture, and PulseError for every other problem (no server, time-out ...).
    QFuture<void> prepare();
    // Starts recording and the packet clock; for the default sink's monitor it waits until the record
    // stream is ready. Fails with PulseError.
    QFuture<void> start();
    // Ends the recording, disconnects and joins the thread. Idempotent; waiting requests fail.
    void stop();

private:
    enum class Phase { idle, preparing, prepared, starting, running, failed, stopped };

    struct Attachment {
        PulseCaptureStream* owner = nullptr;
        quint64 key = 0;
        pa_stream* stream = nullptr;
        uint32_t sinkInputIndex = PA_INVALID_INDEX; // the recorded playback stream, if any
        bool latencyAnchor = false; // records only to hold its sink at a short latency; never mixed
        uint32_t sinkIndex = PA_INVALID_INDEX;
        QString sinkName;
        bool ready = false;
        bool formatMatches = true;
        bool died = false;
        int deathError = 0;
        std::optional<pa_usec_t> confirmDeathAt; // a stream that died for no visible reason, re-checked once
    };

    struct SinkEntry {
        uint32_t index = PA_INVALID_INDEX;
        QString name;
        QString monitorSourceName;
    };

    struct SinkInputEntry {
        uint32_t index = PA_INVALID_INDEX;
        uint32_t sinkIndex = PA_INVALID_INDEX;
        bool isBrowser = false;
    };

    struct Snapshot {
        QString defaultSinkName;
        bool pipeWire = false; // PipeWire's pulse server
        std::vector<SinkEntry> sinks;
        std::vector<SinkInputEntry> sinkInputs;
        bool failed = false;
    };

    // The phase belongs to the loop thread: read and changed there, or under the loop's lock.
    Phase phase() const;
    void setPhase(Phase phase);

    static QFuture<void> failedFuture(std::exception_ptr error);
    void resolve(std::optional<QPromise<void>>& request);
    void reject(std::optional<QPromise<void>>& request, std::exception_ptr error);

    void refresh();
    void issueRefreshPart(pa_operation* operation);
    void finishRefreshPart();
    void finishRefresh();
    const SinkEntry* defaultSink() const;
    void reconcile();
    void reconcileDefaultSinkMonitor(const SinkEntry& sink);
    bool reconcileBrowserStreams();
    void reconcileLatencyAnchors();
    // Whether a stream that died while its cause is still in place is now confirmed dead.
    bool confirmDeath(Attachment& attachment);
    // Whether the server has now been without a default sink for longer than a short grace.
    bool confirmNoDefaultSink();

    enum class KeepMixerInput { no, yes };

    // Records the monitor of `sink` (of one playback stream of it when `sinkInputIndex` is valid) into a
    // new mixer input, or into `mixerInput` when given (a moved stream's own).
    void attach(const SinkEntry& sink, uint32_t sinkInputIndex, std::optional<quint64> mixerInput = std::nullopt,
        bool latencyAnchor = false);
    void detach(quint64 key, KeepMixerInput keepMixerInput = KeepMixerInput::no);
    void detachAll();
    void completeStart();
    // A failure after start: ends the recording and reports the interruption once.
    void fail(int error);
    // A buffer the output refused for its format (the output reported it): ends the recording.
    void failOnFormat();
    // Ends the recording and the clock; false when it had ended already.
    bool endRecording();
    void freeTimeEvent(pa_time_event*& event);
    void armTimeout();
    void scheduleRecheck(pa_usec_t at);
    void startClock();
    // How deliverPackets() was reached: by the clock's wake-up or by a read of recorded audio.
    enum class Delivery { onClock, onRead };
    // Hands the output every packet the clock has made due; on a read also the next packet when every
    // recording already holds it, at most one packet ahead of the clock. Re-arms the clock's wake-up
    // after each delivery.
    void deliverPackets(Delivery delivery);

    static void contextStateCallback(pa_context* context, void* userdata);
    static void subscribeCallback(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* userdata);
    static void serverInfoCallback(pa_context* context, const pa_server_info* info, void* userdata);
    static void sinkInfoCallback(pa_context* context, const pa_sink_info* info, int eol, void* userdata);
    static void sinkInputInfoCallback(pa_context* context, const pa_sink_input_info* info, int eol, void* userdata);
    static void streamStateCallback(pa_stream* stream, void* userdata);
    static void closingStreamStateCallback(pa_stream* stream, void* userdata);
    static void streamReadCallback(pa_stream* stream, size_t bytes, void* userdata);
    static void timeoutCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* userdata);
    static void recheckCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* userdata);
    static void tickCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* userdata);

    const PulseCaptureSettings m_settings;
    const Target m_target;
    const PulseBrowserIdentity m_browser;
    const std::shared_ptr<AudioCaptureOutput> m_output;
    const pa_sample_spec m_sampleSpec;
    const qsizetype m_packetFrames;

    bool m_stopped = false; // the caller's thread only
    PulseMainLoop m_loop;
    // Everything below belongs to the loop thread (or to a caller holding the loop's lock).
    pa_context* m_context = nullptr;
    Phase m_phase = Phase::idle;
    int m_contextError = 0;
    std::optional<QPromise<void>> m_prepareRequest;
    std::optional<QPromise<void>> m_startRequest;

    bool m_refreshPending = false;
    bool m_refreshAgain = false;
    int m_refreshParts = 0;
    Snapshot m_collecting;
    Snapshot m_snapshot;

    std::map<quint64, std::unique_ptr<Attachment>> m_attachments;
    quint64 m_nextKey = 0;
    PulseMonitorMixer m_mixer;

    pa_time_event* m_timeoutEvent = nullptr;
    pa_time_event* m_recheckEvent = nullptr;
    pa_usec_t m_recheckAt = 0; // when m_recheckEvent fires
    std::optional<pa_usec_t> m_noDefaultSinkUntil; // the grace of a server without a default sink
    pa_time_event* m_tickEvent = nullptr;
    pa_usec_t m_clockStart = 0;
    qint64 m_emittedFrames = 0;
};

} // namespace sonvela
