/*
 * Receives capture buffers, checks their declared format, converts usable ones to PCM packets and
 * hands them, with diagnostics and failures, to callbacks set beforehand. Every method that reads
 * or calls the callbacks holds the one mutex, so setCallbacks and clearCallbacks wait for a buffer
 * in progress to finish. The two report flags are set once and never reset, so each of those
 * reports appears at most once per object.
 */
#include "core/capture/AudioCaptureOutput.h"

#include "core/capture/AudioCaptureConverter.h"
#include "core/capture/AudioCaptureLog.h"

namespace sonvela {

void AudioCaptureOutput::setCallbacks(AudioHandler onAudio, DiagnosticHandler onDiagnostic, FailureHandler onFailure)
{
    std::lock_guard lock(m_mutex);
    m_onAudio = std::move(onAudio);
    m_onDiagnostic = std::move(onDiagnostic);
    m_onFailure = std::move(onFailure);
}

void AudioCaptureOutput::clearCallbacks()
{
    std::lock_guard lock(m_mutex);
    m_onAudio = nullptr;
    m_onDiagnostic = nullptr;
    m_onFailure = nullptr;
}

bool AudioCaptureOutput::handleBuffer(const AudioCaptureBuffer& buffer, double arrivalUptime)
{
    std::lock_guard lock(m_mutex);

    // Runs before the validity and format checks, so even an invalid or unusable first buffer is
    // described; a missing format shows as 0 Hz and 0 channels.
    if (!m_firstAudioBufferReported) {
        m_firstAudioBufferReported = true;
        const double sampleRate = buffer.format ? buffer.format->sampleRate : 0;
        const int channelCount = buffer.format ? buffer.format->channelCount : 0;
        if (m_onDiagnostic) {
            m_onDiagnostic(QStringLiteral("收到音频回调：") + QString::number(static_cast<qint64>(sampleRate))
                + QStringLiteral(" Hz / ") + QString::number(channelCount) + QStringLiteral(" 声道"));
        }
    }

    // An invalid buffer is skipped without a report; true keeps the capture going.
    if (!buffer.isValid)
        return true;

    // Anything but 16000 Hz float with one or two channels is unusable: a 44100 Hz stereo buffer
    // reports once, and every later such buffer returns false with no new report.
    const bool usable = buffer.format && buffer.format->sampleRate == 16000
        && (buffer.format->channelCount == 1 || buffer.format->channelCount == 2) && buffer.format->isFloat32;
    if (!usable) {
        if (!m_formatProblemReported) {
            m_formatProblemReported = true;
            if (m_onDiagnostic)
                m_onDiagnostic(QStringLiteral("音频格式不符：需要 16 kHz 单声道或双声道 PCM"));
            if (m_onFailure)
                m_onFailure();
        }
        return false;
    }

    if (buffer.samples == nullptr || buffer.frameCount <= 0)
        return true;
    ConvertedAudio packet = AudioCaptureConverter::convert(buffer.samples, buffer.frameCount, buffer.format->channelCount);
    if (m_onAudio)
        m_onAudio(packet.data, packet.rmsLevel, arrivalUptime);
    return true;
}

// Unlike the format problem, this is reported on every call.
void AudioCaptureOutput::handleInterruption(const QString& errorDescription)
{
    std::lock_guard lock(m_mutex);
    if (m_onDiagnostic)
        m_onDiagnostic(QStringLiteral("音频采集已中断：") + errorDescription);
    if (m_onFailure)
        m_onFailure();
}

void AudioCaptureOutput::handleConversionFailure(const QString& errorDescription)
{
    qCWarning(audioCaptureLog).noquote() << QStringLiteral("Sonvela: audio buffer conversion failed: %1").arg(errorDescription);
}

bool AudioCaptureOutput::formatProblemReported() const
{
    std::lock_guard lock(m_mutex);
    return m_formatProblemReported;
}

bool AudioCaptureOutput::firstAudioBufferReported() const
{
    std::lock_guard lock(m_mutex);
    return m_firstAudioBufferReported;
}

} // namespace sonvela
