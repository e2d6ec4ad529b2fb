#include "core/voice/LocalVoiceMonitor.h"

#include "core/voice/LocalVoiceDetector.h"
#include "core/voice/LocalVoiceError.h"
#include "core/async/SerialQueue.h"
#include "core/async/SerialQueueReaper.h"
#include "core/base/GenerationCounter.h"

#include <cerrno>
#include <cmath>
#include <mutex>
#include <optional>
#include <span>
#include <vector>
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

struct LocalVoiceMonitor::Worker {
    Worker(QUrl runtimeURL, QUrl modelURL, AvailabilityHandler onAvailability, ObservationHandler onObservation)
        : runtimeURL(std::move(runtimeURL))
        , modelURL(std::move(modelURL))
        , onAvailability(std::move(onAvailability))
        , onObservation(std::move(onObservation))
    {
    }

    void prepareOnQueue(uint64_t generation);
    void resetOnQueue(uint64_t generation);
    void analyse(const QByteArray& pcm, uint64_t generation, double endedAt);
    // Judges every complete block waiting in samples; false when a block could not be judged.
    bool judgeBlocks(uint64_t generation, double endedAt);
    void clearBuffers();
    void finishPacket(int64_t bytes);
    // Calls a handler when the generation still counts and the monitor has not let go of its handlers.
    void reportAvailability(bool available, uint64_t generation);
    void reportObservation(const LocalVoiceObservation& observation, uint64_t generation);
    // Takes the handlers away; waits for one that is running.
    void releaseHandlers();

    GenerationCounter generations;
    mutable std::mutex lock; // guards queuedBytes
    int64_t queuedBytes = 0;

    // Touched only on the queue.
    std::unique_ptr<LocalVoiceDetector> detector;
    std::vector<float> samples;
    QByteArray remainder;
    std::optional<double> streamEnd;
    double batchDuration = 0;
    double batchSpeech = 0;
    double batchEnd = 0;
    bool wasSpeech = false;

    const QUrl runtimeURL;
    const QUrl modelURL;

    std::mutex handlerLock; // guards the handlers, held while one runs
    AvailabilityHandler onAvailability;
    ObservationHandler onObservation;
};

LocalVoiceMonitor::LocalVoiceMonitor(QUrl runtimeURL, QUrl modelURL, AvailabilityHandler onAvailability,
                                     ObservationHandler onObservation)
    : m_worker(std::make_shared<Worker>(std::move(runtimeURL), std::move(modelURL), std::move(onAvailability),
                                        std::move(onObservation)))
    , m_queue(std::make_unique<SerialQueue>(QStringLiteral("ai.quillory.local-voice")))
{
    // The reaper that will join the queue is ready before the queue loads anything.
    SerialQueueReaper::instance();
    m_queue->async(lowerThreadPriority);
}

LocalVoiceMonitor::~LocalVoiceMonitor()
{
    // Everything still queued becomes stale and does nothing; the step in progress reports nothing more
    // and ends on the worker, which the reaper joins off this thread.
    m_worker->generations.advance();
    m_worker->releaseHandlers();
    SerialQueueReaper::instance().retire(std::move(m_queue));
}

void LocalVoiceMonitor::prepare()
{
    const uint64_t generation = m_worker->generations.current();
    m_queue->async([worker = m_worker, generation] { worker->prepareOnQueue(generation); });
}

void LocalVoiceMonitor::reset()
{
    const uint64_t generation = m_worker->generations.advance();
    m_queue->async([worker = m_worker, generation] { worker->resetOnQueue(generation); });
}

void LocalVoiceMonitor::observe(const QByteArray& pcm, double endedAt)
{
    if (pcm.isEmpty() || !std::isfinite(endedAt))
        return;
    const uint64_t generation = m_worker->generations.current();
    {
        std::lock_guard lock(m_worker->lock);
        if (m_worker->queuedBytes + pcm.size() > maximumQueuedBytes)
            return;
        m_worker->queuedBytes += pcm.size();
    }
    m_queue->async([worker = m_worker, pcm, generation, endedAt] { worker->analyse(pcm, generation, endedAt); });
}

bool LocalVoiceMonitor::isCurrent(uint64_t generation) const
{
    return m_worker->generations.isCurrent(generation);
}

int64_t LocalVoiceMonitor::queuedBytes() const
{
    std::lock_guard lock(m_worker->lock);
    return m_worker->queuedBytes;
}

void LocalVoiceMonitor::Worker::reportAvailability(bool available, uint64_t generation)
{
    std::lock_guard guard(handlerLock);
    if (generations.isCurrent(generation) && onAvailability)
        onAvailability(available, generation);
}

void LocalVoiceMonitor::Worker::reportObservation(const LocalVoiceObservation& observation, uint64_t generation)
{
    std::lock_guard guard(handlerLock);
    if (generations.isCurrent(generation) && onObservation)
        onObservation(observation, generation);
}

void LocalVoiceMonitor::Worker::releaseHandlers()
{
    AvailabilityHandler availability;
    ObservationHandler observation;
    {
        std::lock_guard guard(handlerLock);
        availability.swap(onAvailability);
        observation.swap(onObservation);
    }
    // What the handlers hold is let go here, on the caller's thread.
}

void LocalVoiceMonitor::Worker::prepareOnQueue(uint64_t generation)
{
    if (!generations.isCurrent(generation))
        return;
    if (!detector) {
        try {
            detector = std::make_unique<LocalVoiceDetector>(runtimeURL, modelURL);
        } catch (const LocalVoiceError&) {
            reportAvailability(false, generation);
            return;
        }
    }
    reportAvailability(true, generation);
}

void LocalVoiceMonitor::Worker::resetOnQueue(uint64_t generation)
{
    if (!generations.isCurrent(generation))
        return;
    if (detector)
        detector->reset();
    clearBuffers();
}

void LocalVoiceMonitor::Worker::analyse(const QByteArray& pcm, uint64_t generation, double endedAt)
{
    const int64_t bytes = pcm.size();
    if (!generations.isCurrent(generation) || !detector) {
        finishPacket(bytes);
        return;
    }

    // A gap, an overlap or a jump of the clock starts a new stream; a partly filled batch is dropped.
    const double startedAt = endedAt - static_cast<double>(bytes) / bytesPerSecond;
    if (streamEnd && std::abs(startedAt - *streamEnd) > maximumDiscontinuitySeconds) {
        detector->reset();
        clearBuffers();
    }
    streamEnd = endedAt;

    // Whole little-endian samples; an odd last byte waits for the next packet.
    remainder.append(pcm);
    const qsizetype sampleCount = remainder.size() / 2;
    const auto* data = reinterpret_cast<const unsigned char*>(remainder.constData());
    samples.reserve(samples.size() + static_cast<size_t>(sampleCount));
    for (qsizetype i = 0; i < sampleCount; ++i) {
        const auto value = static_cast<int16_t>(static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
        samples.push_back(static_cast<float>(value) * sampleScale);
    }
    remainder.remove(0, sampleCount * 2);

    if (!judgeBlocks(generation, endedAt)) {
        // The detector is lost until the next prepare() loads a new one.
        detector.reset();
        clearBuffers();
        reportAvailability(false, generation);
    }
    finishPacket(bytes);
}

bool LocalVoiceMonitor::Worker::judgeBlocks(uint64_t generation, double endedAt)
{
    size_t position = 0;
    while (samples.size() - position >= blockSamples) {
        float probability = 0;
        try {
            probability = detector->probability(std::span<const float>(samples).subspan(position, blockSamples));
        } catch (const LocalVoiceError&) {
            return false;
        }
        const bool speech = probability >= (wasSpeech ? continuedSpeechThreshold : speechThreshold);
        wasSpeech = speech;
        batchDuration += blockSeconds;
        if (speech)
            batchSpeech += blockSeconds;
        const size_t samplesAfter = samples.size() - (position + blockSamples);
        batchEnd = endedAt - static_cast<double>(samplesAfter) / sampleRate;
        if (batchDuration >= observationSeconds) {
            const LocalVoiceObservation observation { batchEnd, batchDuration, batchSpeech };
            batchDuration = 0;
            batchSpeech = 0;
            reportObservation(observation, generation);
        }
        position += blockSamples;
    }
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(position));
    return true;
}

void LocalVoiceMonitor::Worker::clearBuffers()
{
    samples.clear();
    remainder.clear();
    streamEnd.reset();
    batchDuration = 0;
    batchSpeech = 0;
    batchEnd = 0;
    wasSpeech = false;
}

void LocalVoiceMonitor::Worker::finishPacket(int64_t bytes)
{
    std::lock_guard guard(lock);
    queuedBytes -= bytes;
}

} // namespace sonvela
