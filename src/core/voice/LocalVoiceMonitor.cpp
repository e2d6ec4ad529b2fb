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
// Packets that complete no observation wait for the packet that does, so the worker wakes about once per
// observation rather than once per packet; whatever still waits this long after the last analysis (the
// audio stopped) is analysed then.
constexpr auto pendingFlushDelay = std::chrono::milliseconds(250);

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

    struct Packet {
        QByteArray pcm;
        uint64_t generation = 0;
        double endedAt = 0;
    };

    // Analyses every packet waiting in `pending`, in order, and works out how many more bytes the next
    // observation needs.
    static void drain(const std::shared_ptr<Worker>& self, SerialQueue& queue);
    // Bytes the stream needs before the batch in progress makes an observation; 0 when every packet
    // should be analysed at once (no detector).
    int64_t bytesUntilObservation() const;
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
    mutable std::mutex lock; // guards queuedBytes and the pending packets below
    int64_t queuedBytes = 0;
    std::vector<Packet> pending; // handed over, not yet given to the queue
    int64_t pendingBytes = 0;
    bool pendingUrgent = false; // a pending packet starts a new stream
    int64_t wakeAtBytes = 0; // pending bytes that complete the next observation (0: every packet)
    bool drainQueued = false;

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
    // Packets handed over before are analysed before the detector may be made.
    std::vector<Worker::Packet> packets;
    {
        std::lock_guard lock(m_worker->lock);
        packets.swap(m_worker->pending);
        m_worker->pendingBytes = 0;
        m_worker->pendingUrgent = false;
    }
    if (!packets.empty()) {
        m_queue->async([worker = m_worker, packets = std::move(packets)] {
            for (const Worker::Packet& packet : packets)
                worker->analyse(packet.pcm, packet.generation, packet.endedAt);
        });
    }
    m_queue->async([worker = m_worker, generation] { worker->prepareOnQueue(generation); });
}

void LocalVoiceMonitor::reset()
{
    const uint64_t generation = m_worker->generations.advance();
    {
        // Waiting packets belong to the generation that has just ended: they would be skipped.
        std::lock_guard lock(m_worker->lock);
        m_worker->queuedBytes -= m_worker->pendingBytes;
        m_worker->pending.clear();
        m_worker->pendingBytes = 0;
        m_worker->pendingUrgent = false;
        m_worker->wakeAtBytes = 0;
    }
    m_lastEndedAt.reset();
    m_queue->async([worker = m_worker, generation] { worker->resetOnQueue(generation); });
}

void LocalVoiceMonitor::observe(const QByteArray& pcm, double endedAt)
{
    if (pcm.isEmpty() || !std::isfinite(endedAt))
        return;
    const uint64_t generation = m_worker->generations.current();
    const double startedAt = endedAt - static_cast<double>(pcm.size()) / bytesPerSecond;
    const bool restarts = m_lastEndedAt && std::abs(startedAt - *m_lastEndedAt) > maximumDiscontinuitySeconds;
    bool wake = false;
    {
        std::lock_guard lock(m_worker->lock);
        if (m_worker->queuedBytes + pcm.size() > maximumQueuedBytes)
            return;
        m_worker->queuedBytes += pcm.size();
        m_worker->pending.push_back({ pcm, generation, endedAt });
        m_worker->pendingBytes += pcm.size();
        m_worker->pendingUrgent = m_worker->pendingUrgent || restarts;
        // The packet that completes an observation (or starts a new stream) wakes the worker; those
        // before it wait, and are analysed first, in order.
        if (!m_worker->drainQueued && (m_worker->pendingUrgent || m_worker->pendingBytes >= m_worker->wakeAtBytes)) {
            m_worker->drainQueued = true;
            wake = true;
        }
    }
    m_lastEndedAt = endedAt;
    if (wake)
        m_queue->async([worker = m_worker, queue = m_queue.get()] { Worker::drain(worker, *queue); });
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

void LocalVoiceMonitor::Worker::drain(const std::shared_ptr<Worker>& self, SerialQueue& queue)
{
    Worker& worker = *self;
    for (;;) {
        std::vector<Packet> packets;
        {
            std::lock_guard guard(worker.lock);
            packets.swap(worker.pending);
            worker.pendingBytes = 0;
            worker.pendingUrgent = false;
        }
        for (const Packet& packet : packets)
            worker.analyse(packet.pcm, packet.generation, packet.endedAt);
        const int64_t needed = worker.bytesUntilObservation();
        std::lock_guard guard(worker.lock);
        worker.wakeAtBytes = needed;
        if (!worker.pending.empty() && (worker.pendingUrgent || worker.pendingBytes >= worker.wakeAtBytes))
            continue; // what came meanwhile completes an observation already
        worker.drainQueued = false;
        break;
    }
    // Packets left waiting when the audio stops are analysed a little later; while audio flows, every
    // drain pushes this further out and it never comes.
    queue.asyncAt(std::chrono::steady_clock::now() + pendingFlushDelay, [weak = std::weak_ptr<Worker>(self), &queue] {
        const std::shared_ptr<Worker> worker = weak.lock();
        if (!worker)
            return;
        bool waiting = false;
        {
            std::lock_guard guard(worker->lock);
            waiting = !worker->pending.empty() && !worker->drainQueued;
            worker->drainQueued = worker->drainQueued || waiting;
        }
        if (waiting)
            drain(worker, queue);
    });
}

int64_t LocalVoiceMonitor::Worker::bytesUntilObservation() const
{
    if (!detector)
        return 0;
    const auto judgedBlocks = static_cast<int64_t>(std::lround(batchDuration / blockSeconds));
    const int64_t blocksPerObservation = static_cast<int64_t>(std::ceil(observationSeconds / blockSeconds));
    const int64_t samplesNeeded = (blocksPerObservation - judgedBlocks) * blockSamples - static_cast<int64_t>(samples.size());
    return std::max<int64_t>(samplesNeeded * 2 - remainder.size(), 1);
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
