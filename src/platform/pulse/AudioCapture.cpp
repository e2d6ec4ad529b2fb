#include "platform/pulse/AudioCapture.h"

#include "core/async/MainThread.h"
#include "core/capture/AudioCaptureOutput.h"
#include "core/capture/CaptureError.h"

#include <QCoroFuture>
#include <unistd.h>

namespace sonvela {

// Shared with the capture's coroutines, so that one still running after the object is gone touches
// nothing freed.
struct AudioCapture::State {
    PulseCaptureSettings settings;
    PulseBrowserIdentity browser;
    std::shared_ptr<AudioCaptureOutput> output = std::make_shared<AudioCaptureOutput>();
    std::shared_ptr<PulseCaptureStream> stream;
    bool closed = false;
};

AudioCapture::AudioCapture(PulseCaptureSettings settings, PulseBrowserIdentity browser)
    : m_state(std::make_shared<State>())
{
    m_state->settings = std::move(settings);
    m_state->browser = std::move(browser);
}

AudioCapture::~AudioCapture()
{
    m_state->closed = true;
    m_state->output->clearCallbacks();
    // Stopped here, not only released: a start() still waiting on it ends at once.
    if (const std::shared_ptr<PulseCaptureStream> stream = std::exchange(m_state->stream, nullptr))
        stream->stop();
}

QCoro::Task<QString> AudioCapture::selectSource(AudioSource source)
{
    assertMainThread();
    const std::shared_ptr<State> state = m_state;
    const auto target = source == AudioSource::chrome ? PulseCaptureStream::Target::browserStreams
                                                      : PulseCaptureStream::Target::defaultSinkMonitor;
    auto stream = std::make_shared<PulseCaptureStream>(state->settings, target, state->browser, state->output);
    co_await stream->prepare(); // permission, server and output device
    if (source == AudioSource::chrome && !state->browser.isRunning(getuid()))
        throw CaptureError::noChrome();
    if (state->closed)
        co_return displayName(source); // the capture is gone; the new stream goes with this coroutine
    // A stream selected earlier is released: it stops with its last reference.
    state->stream = std::move(stream);
    co_return displayName(source);
}

QCoro::Task<void> AudioCapture::start(AudioHandler onAudio, DiagnosticHandler onDiagnostic, FailureHandler onFailure)
{
    assertMainThread();
    const std::shared_ptr<State> state = m_state;
    state->output->setCallbacks(std::move(onAudio), std::move(onDiagnostic), std::move(onFailure));
    const std::shared_ptr<PulseCaptureStream> stream = state->stream;
    if (!stream)
        throw CaptureError::noDisplay();
    co_await stream->start();
}

QCoro::Task<void> AudioCapture::stop()
{
    assertMainThread();
    m_state->output->clearCallbacks();
    const std::shared_ptr<PulseCaptureStream> stream = std::exchange(m_state->stream, nullptr);
    if (stream)
        stream->stop(); // ends recording, disconnects, joins the capture thread; reports nothing
    co_return;
}

bool AudioCapture::hasStream() const
{
    return m_state->stream != nullptr;
}

bool AudioCapture::formatProblemReported() const
{
    return m_state->output->formatProblemReported();
}

bool AudioCapture::firstAudioBufferReported() const
{
    return m_state->output->firstAudioBufferReported();
}

} // namespace sonvela
