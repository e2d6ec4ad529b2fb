#include "core/voice/LocalVoiceMonitor.h"

#include "core/voice/LocalVoiceDetector.h"
#include "core/voice/LocalVoiceError.h"
#include "core/async/SerialQueue.h"

#include <cerrno>
#include <cmath>
#include <span>
#include <sys/resource.h>
#include <unistd.h>

namespace sonvela {

namespace {

// Background analysis yields to capture, upload and the interface.
constexpr int analysisNiceValue = 5;

void lowerThreadPriority()
{
    // On Linux the nice value belongs to the calling thread alone.
    const pid_t thread = gettid();
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (errno == 0 && current < analysisNiceValue)
        setpriority(PRIO_PROCESS, static_cast<id_t>(thread), analysisNiceValue);
}

} // namespace

LocalVoiceMonitor::LocalVoiceMonitor(QUrl runtimeURL, QUrl modelURL, AvailabilityHandler onAvailability,
                                     ObservationHandler onObservation)
    : m_queue(std::make_unique<SerialQueue>(QStringLiteral("ai.quillory.local-voice")))
    , m_runtimeURL(std::move(runtimeURL))
    , m_modelURL(std::move(modelURL))
    , m_onAvailability(std::move(onAvailability))
    , m_onObservation(std::move(onObservation))
{
    m_queue->async(lowerThreadPriority);
}

LocalVoiceMonitor::~LocalVoiceMonitor()
{
    // Everything still queued becomes stale and does nothing; the step in progress reports nothing more.
    m_generation.advance();
    m_queue.reset();
}

void LocalVoiceMonitor::prepare()
{
    const uint64_t generation = m_generation.current();
    m_queue->async([this, generation] { prepareOnQueue(generation); });
}

void LocalVoiceMonitor::reset()
{
    const uint64_t generation = m_generation.advance();
    m_queue->async([this, generation] { resetOnQueue(generation); });
}

void LocalVoiceMonitor::observe(const QByteArray& pcm, double endedAt)
{
    if (pcm.isEmpty() || !std::isfinite(endedAt))
        return;
    const uint64_t generation = m_generation.current();
    {
        std::lock_guard lock(m_lock);
        if (m_queuedBytes + pcm.size() > maximumQueuedBytes)
            return;
        m_queuedBytes += pcm.size();
    }
    m_queue->async([this, pcm, generation, endedAt] { analyse(pcm, generation, endedAt); });
}

int64_t LocalVoiceMonitor::queuedBytes() const
{
    std::lock_guard lock(m_lock);
    return m_queuedBytes;
}

void LocalVoiceMonitor::prepareOnQueue(uint64_t generation)
{
    if (!m_generation.isCurrent(generation))
        return;
    if (!m_detector) {
        try {
            m_detector = std::make_unique<LocalVoiceDetector>(m_runtimeURL, m_modelURL);
        } catch (const LocalVoiceError&) {
            if (m_generation.isCurrent(generation) && m_onAvailability)
                m_onAvailability(false, generation);
            return;
        }
    }
    if (m_generation.isCurrent(generation) && m_onAvailability)
        m_onAvailability(true, generation);
}

void LocalVoiceMonitor::resetOnQueue(uint64_t generation)
{
    if (!m_generation.isCurrent(generation))
        return;
    if (m_detector)
        m_detector->reset();
    clearBuffers();
}

void LocalVoiceMonitor::analyse(const QByteArray& pcm, uint64_t generation, double endedAt)
{
    const int64_t bytes = pcm.size();
    if (!m_generation.isCurrent(generation) || !m_detector) {
        finishPacket(bytes);
        return;
    }

    // A gap, an overlap or a jump of the clock starts a new stream; a partly filled batch is dropped.
    const double startedAt = endedAt - static_cast<double>(bytes) / bytesPerSecond;
    if (m_streamEnd && std::abs(startedAt - *m_streamEnd) > maximumDiscontinuitySeconds) {
        m_detector->reset();
        clearBuffers();
    }
    m_streamEnd = endedAt;

    // Whole little-endian samples; an odd last byte waits for the next packet.
    m_remainder.append(pcm);
    const qsizetype sampleCount = m_remainder.size() / 2;
    const auto* data = reinterpret_cast<const unsigned char*>(m_remainder.constData());
    m_samples.reserve(m_samples.size() + static_cast<size_t>(sampleCount));
    for (qsizetype i = 0; i < sampleCount; ++i) {
        const auto value = static_cast<int16_t>(static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
        m_samples.push_back(static_cast<float>(value) * sampleScale);
    }
    m_remainder.remove(0, sampleCount * 2);

    if (!judgeBlocks(generation, endedAt)) {
        // The detector is lost until the next prepare() loads a new one.
        m_detector.reset();
        clearBuffers();
        if (m_generation.isCurrent(generation) && m_onAvailability)
            m_onAvailability(false, generation);
    }
    finishPacket(bytes);
}

bool LocalVoiceMonitor::judgeBlocks(uint64_t generation, double endedAt)
{
    size_t position = 0;
    while (m_samples.size() - position >= blockSamples) {
        float probability = 0;
        try {
            probability = m_detector->probability(std::span<const float>(m_samples).subspan(position, blockSamples));
        } catch (const LocalVoiceError&) {
            return false;
        }
        const bool speech = probability >= (m_wasSpeech ? continuedSpeechThreshold : speechThreshold);
        m_wasSpeech = speech;
        m_batchDuration += blockSeconds;
        if (speech)
            m_batchSpeech += blockSeconds;
        const size_t samplesAfter = m_samples.size() - (position + blockSamples);
        m_batchEnd = endedAt - static_cast<double>(samplesAfter) / sampleRate;
        if (m_batchDuration >= observationSeconds) {
            const LocalVoiceObservation observation { m_batchEnd, m_batchDuration, m_batchSpeech };
            m_batchDuration = 0;
            m_batchSpeech = 0;
            if (m_generation.isCurrent(generation) && m_onObservation)
                m_onObservation(observation, generation);
        }
        position += blockSamples;
    }
    m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(position));
    return true;
}

void LocalVoiceMonitor::clearBuffers()
{
    m_samples.clear();
    m_remainder.clear();
    m_streamEnd.reset();
    m_batchDuration = 0;
    m_batchSpeech = 0;
    m_batchEnd = 0;
    m_wasSpeech = false;
}

void LocalVoiceMonitor::finishPacket(int64_t bytes)
{
    std::lock_guard lock(m_lock);
    m_queuedBytes -= bytes;
}

} // namespace sonvela
