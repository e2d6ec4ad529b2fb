#pragma once

#include "core/audio/LocalVoiceObservation.h"

#include <QByteArray>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace sonvela {

class SerialQueue;

// Listens to a copy of the captured 16 kHz mono PCM16 audio on its own worker thread, judges every
// 32 ms block with a LocalVoiceDetector and reports, for about every 128 ms of audio, how much of it was
// speech. Packets that complete no report wait for the one that does and are judged with it, so the worker
// wakes about once per report; the reports and their values are the same as judging every packet at once. It never holds up its caller: analysis runs on the queue "ai.quillory.local-voice", and packets
// are dropped once 2 s of audio wait there.
//
// prepare(), reset() and observe() are called on one thread (the main thread) and return at once. Both
// handlers run on the monitor's worker thread, never on the main thread, and get the generation the report
// belongs to; hop back to the main thread and use the report only while isCurrent(generation) holds there.
// (A reset() may come after the worker last checked the generation, while the report is on its way.)
// Reports of a generation that reset() has ended are otherwise discarded, even when already queued.
// Destroying the monitor discards everything still queued and never waits for the step in progress (a
// load of the runtime and model can take long): that step ends on the worker, which SerialQueueReaper
// then joins. It waits only for a handler that is running; no handler runs after the destructor has
// returned.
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
    bool isCurrent(uint64_t generation) const;

    // Bytes handed to the queue and not yet analysed.
    int64_t queuedBytes() const;

private:
    // What the queued work uses; it lives on while work of a destroyed monitor ends on the worker.
    struct Worker;

    std::shared_ptr<Worker> m_worker;
    std::unique_ptr<SerialQueue> m_queue;
    std::optional<double> m_lastEndedAt; // of the last packet taken, for spotting a new stream early
};

} // namespace sonvela
