// The local voice monitor with the real runtime: the real Silero model for timing and stream handling, a
// scripted model (its answer is the first sample of each block) where exact probabilities matter.
#include "core/voice/LocalVoiceMonitor.h"
#include "core/async/MainThread.h"
#include "core/async/SerialQueueReaper.h"
#include "support/core/EventLoop.h"
#include "support/core/VoiceTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// Long enough for a model load of the sanitizer build on a machine busy with other test programs.
constexpr int waitMs = 60000;

// Collects the monitor's reports, which arrive on its worker thread. The next availability report can be
// held, which keeps the monitor's queue busy until release() (a release that comes first cancels the
// hold), and at most waitMs in any case: the monitor's destructor waits for a handler that runs.
class Recorder {
public:
    LocalVoiceMonitor::AvailabilityHandler availabilityHandler()
    {
        return [this](bool available, uint64_t generation) {
            std::unique_lock lock(m_mutex);
            m_availability.push_back(available);
            m_availabilityGenerations.push_back(generation);
            m_onMainThread = m_onMainThread || isMainThread();
            if (m_holdNext) {
                m_holdNext = false;
                m_holding = true;
                m_changed.notify_all();
                m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !m_holding; });
                m_holding = false;
            }
        };
    }
    LocalVoiceMonitor::ObservationHandler observationHandler()
    {
        return [this](LocalVoiceObservation observation, uint64_t generation) {
            std::lock_guard lock(m_mutex);
            m_observations.push_back(observation);
            m_observationGenerations.push_back(generation);
            m_onMainThread = m_onMainThread || isMainThread();
        };
    }

    void holdNextAvailability()
    {
        std::lock_guard lock(m_mutex);
        m_holdNext = true;
    }
    bool waitUntilHolding()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_holding; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_holdNext = false;
        m_holding = false;
        m_changed.notify_all();
    }

    std::vector<bool> availability() const { return copied(m_availability); }
    std::vector<LocalVoiceObservation> observations() const { return copied(m_observations); }
    // The generations the reports carried, in the same order.
    std::vector<uint64_t> availabilityGenerations() const { return copied(m_availabilityGenerations); }
    std::vector<uint64_t> observationGenerations() const { return copied(m_observationGenerations); }
    bool calledOnMainThread() const { return copied(m_onMainThread); }

private:
    template <typename T>
    T copied(const T& member) const
    {
        std::lock_guard lock(m_mutex);
        return member;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<bool> m_availability;
    std::vector<uint64_t> m_availabilityGenerations;
    std::vector<LocalVoiceObservation> m_observations;
    std::vector<uint64_t> m_observationGenerations;
    bool m_onMainThread = false;
    bool m_holdNext = false;
    bool m_holding = false;
};

bool drained(const LocalVoiceMonitor& monitor)
{
    return runUntil([&] { return monitor.queuedBytes() == 0; }, waitMs);
}

// Feeds pcm as back-to-back packets of packetBytes, the first starting at startedAt; never lets the
// backlog overflow. Returns the end time of the last packet.
double feed(LocalVoiceMonitor& monitor, const QByteArray& pcm, qsizetype packetBytes, double startedAt)
{
    qsizetype sent = 0;
    while (sent < pcm.size()) {
        const QByteArray packet = pcm.mid(sent, packetBytes);
        if (monitor.queuedBytes() + packet.size() > LocalVoiceMonitor::maximumQueuedBytes) {
            EXPECT_TRUE(drained(monitor));
        }
        sent += packet.size();
        monitor.observe(packet, startedAt + static_cast<double>(sent) / 32000.0);
    }
    EXPECT_TRUE(drained(monitor));
    return startedAt + static_cast<double>(pcm.size()) / 32000.0;
}

// Blocks of silence whose first samples are the given values: the scripted model's answers.
QByteArray scriptedBlocks(const std::vector<float>& answers)
{
    std::vector<float> samples(answers.size() * 512, 0.0f);
    for (size_t i = 0; i < answers.size(); ++i)
        samples[512 * i] = answers[i];
    return pcmOfSamples(samples);
}

class LocalVoiceMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    void TearDown() override { EXPECT_FALSE(m_recorder.calledOnMainThread()); }

    std::unique_ptr<LocalVoiceMonitor> makeMonitor(const QString& modelPath = bundledModelPath())
    {
        return std::make_unique<LocalVoiceMonitor>(QUrl::fromLocalFile(bundledRuntimePath()), QUrl::fromLocalFile(modelPath),
                                                   m_recorder.availabilityHandler(), m_recorder.observationHandler());
    }
    // A monitor whose queue is busy in its first availability report until m_recorder.release().
    std::unique_ptr<LocalVoiceMonitor> makeHeldMonitor(const QString& modelPath = bundledModelPath())
    {
        auto monitor = makeMonitor(modelPath);
        m_recorder.holdNextAvailability();
        monitor->prepare();
        EXPECT_TRUE(m_recorder.waitUntilHolding());
        return monitor;
    }
    bool prepared(LocalVoiceMonitor& monitor)
    {
        const size_t before = m_recorder.availability().size();
        monitor.prepare();
        return runUntil([&] { return m_recorder.availability().size() > before; }, waitMs) && m_recorder.availability().back();
    }
    QString scriptedModel(bool oversizedState = false)
    {
        const QString path = m_dir.filePath(oversizedState ? QStringLiteral("oversized.onnx") : QStringLiteral("scripted.onnx"));
        EXPECT_TRUE(writeFile(path, scriptedVoiceModel(64, oversizedState)));
        return path;
    }

    QTemporaryDir m_dir;
    Recorder m_recorder; // outlives every monitor of a test
};

TEST_F(LocalVoiceMonitorTest, FirstObservationComesWithTheSeventhPacketOfTwentyMilliseconds)
{
    auto monitor = makeMonitor();
    ASSERT_TRUE(prepared(*monitor));
    const QByteArray speech = speechFixturePcm(QStringLiteral("speech-en"));
    const double start = 1000.0;

    // 640-byte packets: 320 samples each; the first block fills with the second packet, the fourth
    // (2,048 samples) with the seventh.
    for (int packet = 1; packet <= 7; ++packet) {
        monitor->observe(speech.mid((packet - 1) * 640, 640), start + packet * 0.02);
        ASSERT_TRUE(drained(*monitor));
        EXPECT_EQ(m_recorder.observations().size(), packet < 7 ? 0u : 1u) << "packet " << packet;
    }
    const LocalVoiceObservation first = m_recorder.observations().at(0);
    EXPECT_NEAR(first.endedAt, start + 2048.0 / 16000.0, 1e-9);
    EXPECT_NEAR(first.duration, 0.128, 1e-9);

    // The rest of the sentence: one observation per 128 ms, mostly speech.
    feed(*monitor, speech.mid(7 * 640), 640, start + 0.14);
    const std::vector<LocalVoiceObservation> observations = m_recorder.observations();
    ASSERT_EQ(observations.size(), static_cast<size_t>(speech.size() / 2 / 2048));
    double speechSeconds = 0;
    for (size_t i = 0; i < observations.size(); ++i) {
        EXPECT_NEAR(observations[i].endedAt, start + 0.128 * static_cast<double>(i + 1), 1e-6);
        EXPECT_NEAR(observations[i].duration, 0.128, 1e-9);
        const double blocks = observations[i].speechDuration / 0.032;
        EXPECT_NEAR(blocks, std::round(blocks), 1e-9);
        EXPECT_GE(observations[i].speechDuration, 0.0);
        EXPECT_LE(observations[i].speechDuration, observations[i].duration);
        speechSeconds += observations[i].speechDuration;
    }
    EXPECT_GT(speechSeconds, 0.6 * 0.128 * static_cast<double>(observations.size()));
    EXPECT_EQ(m_recorder.availability(), std::vector<bool> { true });
}

TEST_F(LocalVoiceMonitorTest, SilenceAndNoiseYieldNoSpeech)
{
    auto monitor = makeMonitor();
    ASSERT_TRUE(prepared(*monitor));
    double end = feed(*monitor, pcmOfSamples(silenceSignal(32000)), 3200, 50.0);
    end = feed(*monitor, pcmOfSamples(whiteNoiseSignal(32000, 0.3, 5)), 3200, end);
    feed(*monitor, pcmOfSamples(toneSignal(32000, 440, 0.5)), 3200, end);
    const std::vector<LocalVoiceObservation> observations = m_recorder.observations();
    EXPECT_EQ(observations.size(), 3u * 32000 / 2048);
    for (const LocalVoiceObservation& observation : observations)
        EXPECT_EQ(observation.speechDuration, 0.0);
}

TEST_F(LocalVoiceMonitorTest, OddPacketsKeepTheirLastByteForTheNextPacket)
{
    // The same speech in packets of 1,025 bytes must be judged exactly as in packets of 1,024 bytes; a
    // lost or misplaced byte would turn the rest into noise.
    const QByteArray speech = speechFixturePcm(QStringLiteral("speech-ko"));
    Recorder evenRecorder;
    LocalVoiceMonitor even(QUrl::fromLocalFile(bundledRuntimePath()), QUrl::fromLocalFile(bundledModelPath()),
                           evenRecorder.availabilityHandler(), evenRecorder.observationHandler());
    even.prepare();
    auto odd = makeMonitor();
    ASSERT_TRUE(prepared(*odd));
    feed(even, speech, 1024, 10.0);
    feed(*odd, speech, 1025, 10.0);

    const std::vector<LocalVoiceObservation> expected = evenRecorder.observations();
    const std::vector<LocalVoiceObservation> actual = m_recorder.observations();
    ASSERT_EQ(evenRecorder.availability(), std::vector<bool> { true });
    ASSERT_EQ(actual.size(), expected.size());
    double speechSeconds = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].duration, expected[i].duration);
        EXPECT_EQ(actual[i].speechDuration, expected[i].speechDuration);
        // A waiting odd byte counts as half a sample of time in the packet's end.
        EXPECT_NEAR(actual[i].endedAt, expected[i].endedAt, 1.0 / 32000.0 + 1e-9);
        speechSeconds += actual[i].speechDuration;
    }
    EXPECT_GT(speechSeconds, 2.0);
}

TEST_F(LocalVoiceMonitorTest, DiscontinuityOfMoreThanHalfASecondRestartsTheStream)
{
    const struct {
        double offset; // start of the second packet after the end of the first
        bool restarts;
    } cases[] = { { 0.6, true }, { 0.4, false }, { -0.6, true }, { -0.4, false }, { 0.0, false } };
    const QByteArray threeBlocks = pcmOfSamples(silenceSignal(3 * 512));
    const QByteArray fourBlocks = pcmOfSamples(silenceSignal(4 * 512));
    auto monitor = makeMonitor();
    ASSERT_TRUE(prepared(*monitor));
    double start = 100.0;
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        monitor->reset();
        monitor->observe(threeBlocks, start + 0.096);
        const double secondStart = start + 0.096 + c.offset;
        monitor->observe(fourBlocks, secondStart + 0.128);
        ASSERT_TRUE(drained(*monitor));
        const std::vector<LocalVoiceObservation> observations = m_recorder.observations();
        ASSERT_EQ(observations.size(), seen + 1);
        // A restart drops the three blocks before the gap; a continuation completes the batch with the
        // first block after it.
        EXPECT_NEAR(observations.back().endedAt, secondStart + (c.restarts ? 0.128 : 0.032), 1e-9);
        EXPECT_NEAR(observations.back().duration, 0.128, 1e-9);
        seen = observations.size();
        start += 10;
    }
}

TEST_F(LocalVoiceMonitorTest, SpeechVerdictHasHysteresis)
{
    const struct {
        std::vector<float> probabilities;
        std::vector<double> speechDurations;
    } cases[] = {
        { { 0.60f, 0.40f, 0.40f, 0.20f }, { 0.096 } },
        { { 0.20f, 0.40f, 0.40f, 0.60f }, { 0.032 } },
        { { 0.50f, 0.35f, 0.34f, 0.40f }, { 0.064 } },
        { { 0.49f, 0.60f, 0.36f, 0.30f }, { 0.064 } },
        // The verdict of the last block carries into the next observation.
        { { 0.0f, 0.0f, 0.0f, 0.60f, 0.40f, 0.40f, 0.20f, 0.40f }, { 0.032, 0.064 } },
    };
    const QString model = scriptedModel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probabilities.size());
        Recorder recorder;
        LocalVoiceMonitor monitor(QUrl::fromLocalFile(bundledRuntimePath()), QUrl::fromLocalFile(model),
                                  recorder.availabilityHandler(), recorder.observationHandler());
        monitor.prepare();
        monitor.observe(scriptedBlocks(c.probabilities), 20.0);
        ASSERT_TRUE(drained(monitor));
        ASSERT_EQ(recorder.availability(), std::vector<bool> { true });
        const std::vector<LocalVoiceObservation> observations = recorder.observations();
        ASSERT_EQ(observations.size(), c.speechDurations.size());
        for (size_t i = 0; i < observations.size(); ++i)
            EXPECT_NEAR(observations[i].speechDuration, c.speechDurations[i], 1e-9) << "observation " << i;
    }
}

TEST_F(LocalVoiceMonitorTest, UnloadableModelReportsUnavailableOncePerPrepare)
{
    const QString path = m_dir.filePath(QStringLiteral("silero_vad.onnx"));
    ASSERT_TRUE(writeFile(path, "not a model"));
    auto monitor = makeMonitor(path);
    EXPECT_FALSE(prepared(*monitor));
    EXPECT_FALSE(prepared(*monitor));
    feed(*monitor, speechFixturePcm(QStringLiteral("speech-en")).left(32000), 640, 5.0);
    EXPECT_TRUE(m_recorder.observations().empty());
    EXPECT_EQ(m_recorder.availability(), (std::vector<bool> { false, false }));

    // Once the model can be loaded, the next prepare() brings detection back.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(bundledModelPath(), path));
    EXPECT_TRUE(prepared(*monitor));
    feed(*monitor, pcmOfSamples(silenceSignal(2048)), 640, 7.0);
    EXPECT_EQ(m_recorder.observations().size(), 1u);
}

TEST_F(LocalVoiceMonitorTest, BlockThatCannotBeJudgedDropsTheDetector)
{
    // The oversized-state model loads, but no block can be judged with it.
    auto monitor = makeMonitor(scriptedModel(true));
    ASSERT_TRUE(prepared(*monitor));
    feed(*monitor, pcmOfSamples(silenceSignal(4096)), 1024, 1.0);
    EXPECT_EQ(m_recorder.availability(), (std::vector<bool> { true, false }));

    // Without a detector later packets are skipped, silently.
    feed(*monitor, pcmOfSamples(silenceSignal(4096)), 1024, 1.256);
    EXPECT_EQ(m_recorder.availability(), (std::vector<bool> { true, false }));
    EXPECT_TRUE(m_recorder.observations().empty());

    // prepare() loads a new detector, which fails on the next block again.
    EXPECT_TRUE(prepared(*monitor));
    feed(*monitor, pcmOfSamples(silenceSignal(512)), 1024, 2.0);
    EXPECT_EQ(m_recorder.availability(), (std::vector<bool> { true, false, true, false }));
}

TEST_F(LocalVoiceMonitorTest, BacklogIsCappedAtTwoSecondsOfAudio)
{
    auto monitor = makeHeldMonitor();
    const QByteArray twoSeconds = pcmOfSamples(silenceSignal(32000));
    monitor->observe(twoSeconds, 2.0);
    EXPECT_EQ(monitor->queuedBytes(), 64000);
    monitor->observe(pcmOfSamples(silenceSignal(3200)), 2.2); // dropped
    monitor->observe(QByteArray(2, '\0'), 2.2); // dropped
    EXPECT_EQ(monitor->queuedBytes(), 64000);
    m_recorder.release();
    ASSERT_TRUE(drained(*monitor));
    // 32,000 samples are 62 whole blocks: 15 observations. The dropped 3,200 samples would have made 68.
    EXPECT_EQ(m_recorder.observations().size(), 15u);

    // Once worked off, packets are taken again.
    monitor->observe(pcmOfSamples(silenceSignal(6 * 512)), 2.0 + 6 * 0.032);
    ASSERT_TRUE(drained(*monitor));
    EXPECT_EQ(m_recorder.observations().size(), 17u);
}

TEST_F(LocalVoiceMonitorTest, EmptyPacketsAndNonFiniteTimesAreIgnored)
{
    auto monitor = makeHeldMonitor();
    const QByteArray packet = pcmOfSamples(silenceSignal(2048));
    monitor->observe(QByteArray(), 1.0);
    monitor->observe(packet, std::numeric_limits<double>::quiet_NaN());
    monitor->observe(packet, std::numeric_limits<double>::infinity());
    monitor->observe(packet, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(monitor->queuedBytes(), 0);
    m_recorder.release();

    // Nothing was queued; the next packet is analysed as usual.
    monitor->observe(packet, 1.0 + 0.128);
    ASSERT_TRUE(drained(*monitor));
    ASSERT_EQ(m_recorder.observations().size(), 1u);
    EXPECT_NEAR(m_recorder.observations()[0].endedAt, 1.128, 1e-9);
}

TEST_F(LocalVoiceMonitorTest, ResetDiscardsEverythingAlreadyQueued)
{
    auto monitor = makeHeldMonitor();
    const QByteArray speech = speechFixturePcm(QStringLiteral("speech-en"));
    for (int i = 0; i < 8; ++i)
        monitor->observe(speech.mid(i * 4096, 4096), 30.0 + (i + 1) * 0.128);
    monitor->prepare(); // its report belongs to the old generation too
    EXPECT_EQ(monitor->queuedBytes(), 8 * 4096);
    monitor->reset();
    m_recorder.release();
    ASSERT_TRUE(drained(*monitor));
    runFor(50);
    EXPECT_TRUE(m_recorder.observations().empty());
    EXPECT_EQ(m_recorder.availability(), std::vector<bool> { true });

    // The detector survives the reset; the new generation is analysed as a new stream.
    EXPECT_TRUE(prepared(*monitor));
    monitor->observe(speech.mid(8 * 4096, 4096), 90.0);
    ASSERT_TRUE(drained(*monitor));
    ASSERT_EQ(m_recorder.observations().size(), 1u);
    EXPECT_NEAR(m_recorder.observations()[0].endedAt, 90.0, 1e-9);
}

TEST_F(LocalVoiceMonitorTest, ReportOvertakenByAResetIsKnownStaleOnTheMainThread)
{
    // The worker has checked the generation and is inside the availability handler when reset() comes:
    // the report still arrives, and its generation tells the main thread that it no longer counts.
    auto monitor = makeHeldMonitor();
    monitor->reset();
    m_recorder.release();
    ASSERT_TRUE(runUntil([&] { return m_recorder.availability().size() == 1; }, waitMs));
    EXPECT_FALSE(monitor->isCurrent(m_recorder.availabilityGenerations().at(0)));

    // Reports made after the reset count until the next one; observations carry theirs the same way.
    ASSERT_TRUE(prepared(*monitor));
    EXPECT_TRUE(monitor->isCurrent(m_recorder.availabilityGenerations().back()));
    const QByteArray speech = speechFixturePcm(QStringLiteral("speech-en"));
    feed(*monitor, speech.left(3 * 4096), 640, 50.0);
    ASSERT_FALSE(m_recorder.observations().empty());
    const uint64_t observed = m_recorder.observationGenerations().back();
    EXPECT_EQ(observed, m_recorder.availabilityGenerations().back());
    EXPECT_TRUE(monitor->isCurrent(observed));
    monitor->reset();
    EXPECT_FALSE(monitor->isCurrent(observed));
}

TEST_F(LocalVoiceMonitorTest, DestructionDiscardsQueuedWorkAndReportsNothingMore)
{
    auto monitor = makeHeldMonitor();
    const QByteArray speech = speechFixturePcm(QStringLiteral("speech-ja"));
    for (int i = 0; i < 8; ++i)
        monitor->observe(speech.mid(i * 4096, 4096), 40.0 + (i + 1) * 0.128);
    monitor->prepare();
    // The release must come while the destructor waits for the queue; the margin covers a busy machine
    // that is slow to get this thread from here into the destructor.
    std::thread releaser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        m_recorder.release();
    });
    monitor.reset();
    releaser.join();
    EXPECT_TRUE(m_recorder.observations().empty());
    EXPECT_EQ(m_recorder.availability(), std::vector<bool> { true });
}

// The model is a named pipe: the load blocks reading it until the test lets go of the pipe's other end.
TEST_F(LocalVoiceMonitorTest, DestructionDuringASlowLoadReturnsAtOnceAndReportsNothing)
{
    const QString pipe = m_dir.filePath(QStringLiteral("slow.onnx"));
    const QByteArray pipePath = QFile::encodeName(pipe);
    ASSERT_EQ(mkfifo(pipePath.constData(), 0600), 0);

    // Ends the load after a while in any case, so that a destructor that waits for it cannot hang the test:
    // 3 s after the writer's end has opened (however long a busy machine takes to get the load that far),
    // or once the monitor is gone.
    std::mutex mutex;
    std::condition_variable wake;
    bool destroyed = false;
    bool openingEnded = false;
    int writer = -1;
    std::thread unblocker([&] {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return openingEnded || destroyed; });
        wake.wait_for(lock, std::chrono::seconds(3), [&] { return destroyed; });
        if (writer >= 0)
            close(writer);
        writer = -1;
    });

    auto monitor = makeMonitor(pipe);
    monitor->prepare();
    // The writer's end opens once the load has opened the pipe; the load then waits for data.
    const auto openBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    bool opened = false;
    while (!opened && std::chrono::steady_clock::now() < openBy) {
        const int fd = open(pipePath.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            std::lock_guard lock(mutex);
            writer = fd;
            opened = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    {
        std::lock_guard lock(mutex);
        openingEnded = true;
    }
    wake.notify_all();
    EXPECT_TRUE(opened);
    // Some time inside the load, past opening the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto started = std::chrono::steady_clock::now();
    monitor.reset();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    {
        std::lock_guard lock(mutex);
        destroyed = true;
    }
    wake.notify_all();
    unblocker.join();
    EXPECT_LT(elapsed, std::chrono::milliseconds(500));

    // The load fails once the pipe is closed; its report is never delivered.
    EXPECT_TRUE(SerialQueueReaper::instance().waitUntilEmpty(std::chrono::milliseconds(waitMs)));
    EXPECT_TRUE(m_recorder.availability().empty());
    EXPECT_TRUE(m_recorder.observations().empty());
}

// A monitor destroyed right after it is made, while its first load runs, leaves nothing running behind.
TEST_F(LocalVoiceMonitorTest, MonitorsDestroyedWhileLoadingAreJoinedByTheReaper)
{
    for (int i = 0; i < 3; ++i) {
        auto monitor = makeMonitor();
        monitor->prepare();
        monitor->observe(QByteArray(4096, '\0'), 10.0);
    }
    EXPECT_TRUE(SerialQueueReaper::instance().waitUntilEmpty(std::chrono::milliseconds(waitMs)));
    EXPECT_TRUE(m_recorder.observations().empty());
    auto survivor = makeMonitor();
    EXPECT_TRUE(prepared(*survivor));
}

// A load that never ends does not keep the process from exiting: the reaper waits a bounded time.
TEST_F(LocalVoiceMonitorTest, ProcessExitsWhileADestroyedMonitorsLoadIsStuck)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString pipe = m_dir.filePath(QStringLiteral("stuck.onnx"));
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            auto monitor = makeMonitor(pipe);
            monitor->prepare();
            // The pipe's other end stays open and silent: the load waits for ever.
            const auto openBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
            while (open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) < 0
                   && std::chrono::steady_clock::now() < openBy)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            monitor.reset();
            std::exit(m_recorder.availability().empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(waitMs) + SerialQueueReaper::exitLimit);
}

} // namespace
