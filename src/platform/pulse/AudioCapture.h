#pragma once

#include "core/capture/AudioCaptureSession.h"
#include "platform/pulse/PulseBrowserIdentity.h"
#include "platform/pulse/PulseCaptureStream.h"

#include <memory>

namespace sonvela {

class AudioCaptureOutput;

// The real capture, on the sound server (PulseAudio, or PipeWire's pulse server) through libpulse.
// The system source records the monitor of the default sink and follows a change of default sink; "Google Chrome"
// records only the browser's playback streams (see PulseBrowserIdentity and PulseCaptureStream). Packets
// of 20 ms arrive at that cadence, silence included, on the thread "Sonvela.audio".
//
// Errors: selectSource throws CaptureError::permissionDenied when the server refuses access,
// CaptureError::noDisplay when it has no output device, CaptureError::noChrome when the browser is not
// running for this user, and PulseError for anything else (no server reachable ...); start throws
// CaptureError::noDisplay before any selectSource and PulseError when recording cannot start. After
// start, a failure (server gone, no sink left, a recording stream killed) is reported once through
// onDiagnostic ("音频采集已中断：" and the reason in Chinese) and onFailure; a buffer of the wrong format once
// through onDiagnostic and onFailure. Lines for the developer go to the "sonvela.capture" log category.
//
// A capture object serves one session: its once-only reports are never reset.
class AudioCapture : public AudioCaptureSession {
public:
    // `settings` and `browser` exist for tests: another server, another recording format (to reach the
    // format check), another set of browser executables.
    explicit AudioCapture(PulseCaptureSettings settings = {}, PulseBrowserIdentity browser = PulseBrowserIdentity::chrome());
    ~AudioCapture() override;

    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    QCoro::Task<QString> selectSource(AudioSource source) override;
    QCoro::Task<void> start(AudioHandler onAudio, DiagnosticHandler onDiagnostic, FailureHandler onFailure) override;
    QCoro::Task<void> stop() override;

    bool hasStream() const;
    bool formatProblemReported() const;
    bool firstAudioBufferReported() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace sonvela
