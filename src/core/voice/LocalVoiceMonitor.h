#pragma once

#include "core/base/GenerationCounter.h"
#include "core/audio/LocalVoiceObservation.h"

#include <QByteArray>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sonvela {

class LocalVoiceDetector;
class SerialQueue;

// Listens to a copy of the captured 16 kHz mono PCM16 audio on its own worker thread, judges every
// 32 ms block with a LocalVoiceDetector and reports, for about every 128 ms of audio, how much of it was
// speech. It never holds up its caller: analysis runs on the queue "ai.quillory.local-voice", and packets
// are dropped once 2 s of audio wait there.
//
// prepare(), reset() and observe() are called on one thread (the main thread) and return at once. Both
// handlers run on the monitor's worker thread, never on the main thread, and get the generation the report
// belongs to; hop back to the main thread and use the report only while isCurrent(generation) holds there.
// (A reset() may come after the worker last checked the generation, while the report is on its way.)
// Reports of a generation that reset() has ended are otherwise discarded, even when already queued.
// Destroying the monitor discards everything still queued and waits only for the step in progress; no
// handler runs after the destructor has returned.
class LocalVoiceMonitor {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int bytesPerSecond = 32000;
    static constexpr int blockSamples = 512;
    static constexpr double blockSeconds = 0.032;
    static constexpr float speechThreshold = 0.5f;
    static constexpr float continuedSpeechThreshold = 0.35f; // when the previous block was speech
    static constexpr double observationSeconds = 0.127999;
    static constexpr double maximumDiscontinuitySeconds = 0.5;
    static constexpr int64_t maximumQueuedBytes = 64000;
    static constexpr float sampleScale = 1.0f / 32768.0f;

    using AvailabilityHandler = std::function<void(bool available, uint64_t generation)>;
    using ObservationHandler = std::function<void(LocalVoiceObservation observation, uint64_t generation)>;

    LocalVoiceMonitor(QUrl runtimeURL, QUrl modelURL, AvailabilityHandler onAvailability,
                      ObservationHandler onObservation);
    ~LocalVoiceMonitor();

    LocalVoiceMonitor(const LocalVoiceMonitor&) = delete;
    LocalVoiceMonitor& operator=(const LocalVoiceMonitor&) = delete;

    // Loads the detector (once; a failed load is tried again by the next call) and reports availability.
    void prepare();
    // Starts a new generation: nothing of the earlier one is reported any more, and the stream restarts.
    void reset();
    // Takes one packet of 16 kHz mono signed 16-bit little-endian PCM that ended at endedAt (system
    // uptime seconds).
    void observe(const QByteArray& pcm, double endedAt);

    // Whether a report of this generation still counts: no reset() has come since it was made.
    bool isCurrent(uint64_t generation) const { return m_generation.isCurrent(generation); }

    // Bytes handed to the queue and not yet analysed.
    int64_t queuedBytes() const;

private:
    void prepareOnQueue(uint64_t generation);
    void resetOnQueue(uint64_t generation);
    void analyse(const QByteArray& pcm, uint64_t generation, double endedAt);
    // Judges every complete block waiting in m_samples; false when a block could not be judged.
    bool judgeBlocks(uint64_t generation, double endedAt);
    void clearBuffers();
    void finishPacket(int64_t bytes);

    std::unique_ptr<SerialQueue> m_queue;
    mutable std::mutex m_lock; // guards m_queuedBytes
    GenerationCounter m_generation;
    int64_t m_queuedBytes = 0;

    // Touched only on the queue.
    std::unique_ptr<LocalVoiceDetector> m_detector;
    std::vector<float> m_samples;
    QByteArray m_remainder;
    std::optional<double> m_streamEnd;
    double m_batchDuration = 0;
    double m_batchSpeech = 0;
    double m_batchEnd = 0;
    bool m_wasSpeech = false;

    const QUrl m_runtimeURL;
    const QUrl m_modelURL;
    const AvailabilityHandler m_onAvailability;
    const ObservationHandler m_onObservation;
};

} // namespace sonvela
