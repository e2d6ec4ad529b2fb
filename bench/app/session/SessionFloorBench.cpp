// The CPU a relay session costs against the floor of what it must do, measured in one run while speech
// plays in a loop:
// - the floor: a bare PulseAudio record stream of the capture's format (16 kHz stereo float, 20 ms
//   fragments) on the default sink's monitor, reading and dropping every fragment on libpulse's threaded
//   loop, plus bare voice inference (one ql_voice_process per 32 ms block, paced by an absolute sleep) on
//   a thread of its own;
// - the session: the capture, the session controller with its local voice monitor and the relay
//   provider uploading to the loopback relay, counting every thread of the process but the loopback
//   relay's own (the test's peer); the sound player is another process, started before each phase.
// Thread CPU comes from the scheduler's own run time (/proc/self/task/<tid>/schedstat, nanoseconds), so
// it is CPU time, not wall time.
//
// Counters: floor_ratio (session CPU / floor CPU), main_us_per_packet (main-thread CPU per captured
// packet), and the share of one core of each part.

#include "core/providers/relay/SonvelaBackendProvider.h"
#include "RelayBenchSession.h"
#include "vad/ql_voice.h"

#include "support/core/BenchmarkApplication.h"
#include "support/core/EventLoop.h"
#include "support/core/VoiceTestSupport.h"
#include "support/sound/CaptureTestSupport.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using namespace sonvela;

constexpr int phaseSeconds = 30;
// Bound on each wait for the floor's record stream: connected and recording (the first fragment can take
// the two seconds of an idle sink's block), then hearing the speech once the player has started.
constexpr int streamTimeoutMs = 10000;

// Runs the event loop for the whole time: one timer, so the wait itself costs the main thread nothing
// while it runs.
void runEventLoop(int seconds)
{
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

struct ThreadTime {
    QString name;
    double seconds = 0;
};

// Every thread of this process by id: its name and the CPU time it has run.
std::map<int, ThreadTime> threadTimes()
{
    std::map<int, ThreadTime> times;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& entry : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(entry + QStringLiteral("/schedstat")));
        QFile comm(tasks.filePath(entry + QStringLiteral("/comm")));
        if (!schedstat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray runNs = schedstat.read(256).split(' ').value(0);
        times[entry.toInt()] = { QString::fromUtf8(comm.read(64).trimmed()), runNs.toDouble() / 1e9 };
    }
    return times;
}

// CPU seconds each thread ran between two snapshots (threads that ended in between are not counted).
std::map<int, ThreadTime> threadDeltas(const std::map<int, ThreadTime>& before, const std::map<int, ThreadTime>& after)
{
    std::map<int, ThreadTime> deltas;
    for (const auto& [tid, time] : after) {
        const auto earlier = before.find(tid);
        deltas[tid] = { time.name, time.seconds - (earlier != before.end() ? earlier->second.seconds : 0.0) };
    }
    return deltas;
}

// The speech fixture played over and over by one player process for as long as a phase needs: the
// fixture's samples repeated into one long file, so the player is started (a fork of this process, and
// the main thread's handling of it) before a phase is measured and never during it.
class LoopingSpeech {
public:
    LoopingSpeech()
    {
        QFile source(test::capture::fixture(QStringLiteral("speech.wav")));
        if (!source.open(QIODevice::ReadOnly))
            return;
        const QByteArray wave = source.read(4 * 1024 * 1024);
        // A plain 16-bit PCM file: its "fmt " chunk is kept and its "data" chunk repeated.
        QByteArray format;
        QByteArray samples;
        qsizetype offset = 12;
        while (offset + 8 <= wave.size()) {
            const auto size = qsizetype(qFromLittleEndian<quint32>(wave.constData() + offset + 4));
            const QByteArray id = wave.mid(offset, 4);
            if (id == "fmt ")
                format = wave.mid(offset, 8 + size);
            else if (id == "data")
                samples = wave.mid(offset + 8, size);
            offset += 8 + size + (size & 1);
        }
        if (format.isEmpty() || samples.isEmpty())
            return;
        QByteArray data;
        for (int i = 0; i < repeats; ++i)
            data += samples;
        QByteArray header("RIFF");
        header += littleEndian(quint32(4 + format.size() + 8 + data.size()));
        header += "WAVE";
        header += format;
        header += "data";
        header += littleEndian(quint32(data.size()));
        m_path = m_directory.filePath(QStringLiteral("speech-looped.wav"));
        QFile looped(m_path);
        if (!looped.open(QIODevice::WriteOnly) || looped.write(header + data) != header.size() + data.size())
            m_path.clear();
    }

    // Starts the player afresh from the file's start; false when it could not be started.
    bool start()
    {
        m_player.reset();
        if (m_path.isEmpty())
            return false;
        m_player = std::make_unique<test::capture::Player>(test::capture::paplayPath(),
            test::capture::lowLatencyPlayback(m_path));
        return m_player->started();
    }
    bool isPlaying() const { return m_player && m_player->isRunning(); }
    void stop() { m_player.reset(); }

private:
    // About 60 s of speech: a warm-up and a measured phase, with room to spare.
    static constexpr int repeats = 20;

    static QByteArray littleEndian(quint32 value)
    {
        QByteArray bytes(4, Qt::Uninitialized);
        qToLittleEndian(value, bytes.data());
        return bytes;
    }

    QTemporaryDir m_directory;
    QString m_path;
    std::unique_ptr<test::capture::Player> m_player;
};

// A bare record stream of the capture's format on the default sink's monitor: every fragment is peeked
// and dropped on libpulse's own thread. Its first fragment comes late: a sink that nothing asks for a
// short latency (the test services' null sink) renders two seconds ahead, and a stream that connects to
// its monitor meanwhile records nothing until that block is over. So a phase waits (bounded) until the
// stream records, and then until it hears the speech, before it measures anything.
class BareRecordStream {
public:
    // How far the stream has come, in order.
    enum class Stage {
        connecting, // to the sound server
        opening, // the record stream, once connected
        open, // the server has made the record stream
        recording, // a fragment has arrived
        hearing, // a fragment with sound in it has arrived
    };

    BareRecordStream()
    {
        m_loop = pa_threaded_mainloop_new();
        if (m_loop == nullptr) {
            m_failed = true;
            return;
        }
        pa_threaded_mainloop_set_name(m_loop, "floor.pulse");
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Sonvela floor");
        if (m_context == nullptr) {
            m_failed = true;
            return;
        }
        pa_context_set_state_callback(m_context, &BareRecordStream::contextState, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0
            || pa_threaded_mainloop_start(m_loop) < 0)
            fail(pa_context_errno(m_context));
    }
    ~BareRecordStream()
    {
        if (m_loop == nullptr)
            return;
        pa_threaded_mainloop_lock(m_loop);
        if (m_stream) {
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }

    bool failed() const { return m_failed.load(); }

    BareRecordStream(const BareRecordStream&) = delete;
    BareRecordStream& operator=(const BareRecordStream&) = delete;

    // Runs the event loop until the stream has come to `stage`, for at most `timeoutMs`: an empty text
    // when it has, else what it lacks.
    std::string waitUntil(Stage stage, int timeoutMs)
    {
        test::runUntil([&] { return m_failed.load() || m_stage.load() >= stage; }, timeoutMs);
        if (m_stage.load() >= stage)
            return {};
        if (m_failed.load())
            return "the bare record stream failed: " + std::string(pa_strerror(m_error.load()));
        switch (m_stage.load()) {
        case Stage::connecting:
            return "the bare record stream's connection to the sound server was not ready in time";
        case Stage::opening:
            return "the sound server did not make the bare record stream in time";
        case Stage::open:
            return "the bare record stream records nothing";
        default:
            return "the bare record stream does not hear the speech";
        }
    }

private:
    // On the loop thread (or before it runs).
    void advance(Stage stage)
    {
        if (m_stage.load() < stage)
            m_stage = stage;
    }
    void fail(int error)
    {
        m_error = error;
        m_failed = true;
    }

    static void contextState(pa_context* context, void* userdata)
    {
        auto* self = static_cast<BareRecordStream*>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            if (self->m_stream == nullptr)
                self->open(context);
            return;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->fail(pa_context_errno(context));
            return;
        default:
            return;
        }
    }
    void open(pa_context* context)
    {
        const pa_sample_spec spec { PA_SAMPLE_FLOAT32NE, 16000, 2 };
        m_stream = pa_stream_new(context, "floor record", &spec, nullptr);
        if (m_stream == nullptr) {
            fail(pa_context_errno(context));
            return;
        }
        pa_buffer_attr attributes;
        std::memset(&attributes, 0xff, sizeof attributes);
        attributes.fragsize = uint32_t(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec));
        pa_stream_set_state_callback(m_stream, &BareRecordStream::streamState, this);
        pa_stream_set_read_callback(m_stream, &BareRecordStream::read, this);
        advance(Stage::opening);
        if (pa_stream_connect_record(m_stream, "@DEFAULT_MONITOR@", &attributes, PA_STREAM_ADJUST_LATENCY) < 0)
            fail(pa_context_errno(context));
    }
    static void streamState(pa_stream* stream, void* userdata)
    {
        auto* self = static_cast<BareRecordStream*>(userdata);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            self->advance(Stage::open);
            return;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            self->fail(pa_context_errno(pa_stream_get_context(stream)));
            return;
        default:
            return;
        }
    }
    static void read(pa_stream* stream, size_t, void* userdata)
    {
        auto* self = static_cast<BareRecordStream*>(userdata);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            self->advance(Stage::recording);
            // Looked at only until the speech is first heard, before the phase is measured.
            if (data != nullptr && self->m_stage.load() < Stage::hearing) {
                const auto* samples = static_cast<const float*>(data);
                if (std::any_of(samples, samples + bytes / sizeof(float), [](float sample) { return sample != 0.0f; }))
                    self->advance(Stage::hearing);
            }
            pa_stream_drop(stream);
        }
    }

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    std::atomic<Stage> m_stage { Stage::connecting };
    std::atomic<bool> m_failed { false };
    std::atomic<int> m_error { PA_ERR_UNKNOWN };
};

// One detector block every 32 ms on a thread of its own, over the speech fixture.
class BareInference {
public:
    BareInference()
    {
        m_samples = test::samplesOfPcm(test::speechFixturePcm(QStringLiteral("speech-en")));
        m_voice = ql_voice_create(test::bundledRuntimePath().toUtf8().constData(),
            test::bundledModelPath().toUtf8().constData(), nullptr);
        if (m_voice == nullptr || m_samples.size() < QL_VOICE_BLOCK_SAMPLES)
            return;
        m_thread = std::thread([this] { run(); });
    }
    ~BareInference()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ql_voice_destroy(m_voice);
    }
    bool running() const { return m_thread.joinable(); }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "floor.voice");
        timespec next {};
        clock_gettime(CLOCK_MONOTONIC, &next);
        size_t position = 0;
        while (!m_stop) {
            next.tv_nsec += 32'000'000;
            if (next.tv_nsec >= 1'000'000'000) {
                next.tv_nsec -= 1'000'000'000;
                next.tv_sec += 1;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            if (position + QL_VOICE_BLOCK_SAMPLES > m_samples.size())
                position = 0;
            float probability = 0;
            ql_voice_process(m_voice, m_samples.data() + position, QL_VOICE_BLOCK_SAMPLES, &probability);
            position += QL_VOICE_BLOCK_SAMPLES;
        }
    }

    std::vector<float> m_samples;
    ql_voice* m_voice = nullptr;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

void BM_SessionCpuAgainstFloor(benchmark::State& state)
{
    sonvela::test::ensureApplication();
    const int mainThread = int(getpid());
    for (auto _ : state) {
        LoopingSpeech speech;

        // The floor.
        double floorSeconds = 0;
        double floorCaptureSeconds = 0;
        double floorVoiceSeconds = 0;
        {
            BareRecordStream record;
            BareInference inference;
            if (!inference.running()) {
                state.SkipWithError("no voice runtime or model");
                return;
            }
            if (const std::string problem = record.waitUntil(BareRecordStream::Stage::recording, streamTimeoutMs);
                !problem.empty()) {
                state.SkipWithError(problem.c_str());
                return;
            }
            if (!speech.start()) {
                state.SkipWithError("the speech player did not start");
                return;
            }
            if (const std::string problem = record.waitUntil(BareRecordStream::Stage::hearing, streamTimeoutMs);
                !problem.empty()) {
                state.SkipWithError(problem.c_str());
                return;
            }
            const auto before = threadTimes();
            runEventLoop(phaseSeconds);
            const auto deltas = threadDeltas(before, threadTimes());
            if (!speech.isPlaying()) {
                state.SkipWithError("the speech stopped before the floor's phase ended");
                return;
            }
            if (record.failed()) {
                state.SkipWithError("the bare record stream failed during the floor's phase");
                return;
            }
            speech.stop();
            for (const auto& [tid, time] : deltas) {
                if (time.name == QLatin1String("floor.pulse"))
                    floorCaptureSeconds += time.seconds;
                else if (time.name == QLatin1String("floor.voice"))
                    floorVoiceSeconds += time.seconds;
            }
            floorSeconds = floorCaptureSeconds + floorVoiceSeconds;
        }

        // The session.
        test::RelayBenchSession session(
            [](RealtimeProviderID, const QString&) { return std::make_shared<SonvelaBackendProvider>(); });
        AppModel& model = *session.model;
        test::capture::runTask(session.controller->start(), 20000);
        if (!model.running()) {
            state.SkipWithError("the session did not start");
            return;
        }
        if (!speech.start()) {
            test::capture::runTask(session.controller->stop(), 30000);
            state.SkipWithError("the speech player did not start");
            return;
        }
        runEventLoop(5); // connected and uploading
        if (model.session().translator == nullptr) {
            test::capture::runTask(session.controller->stop(), 30000);
            state.SkipWithError("the relay connection did not open");
            return;
        }
        const int64_t packetsBefore = model.session().packetCount;
        const auto before = threadTimes();
        runEventLoop(phaseSeconds);
        const auto deltas = threadDeltas(before, threadTimes());
        const int64_t packets = model.session().packetCount - packetsBefore;
        const bool spoke = speech.isPlaying();
        speech.stop();
        test::capture::runTask(session.controller->stop(), 30000);
        if (!spoke) {
            state.SkipWithError("the speech stopped before the session's phase ended");
            return;
        }

        double sessionSeconds = 0;
        double mainSeconds = 0;
        double captureSeconds = 0;
        double voiceSeconds = 0;
        for (const auto& [tid, time] : deltas) {
            if (time.name == QLatin1String("loopback-relay"))
                continue;
            sessionSeconds += time.seconds;
            if (tid == mainThread)
                mainSeconds += time.seconds;
            else if (time.name == QLatin1String("Sonvela.audio"))
                captureSeconds += time.seconds;
            else if (time.name.endsWith(QLatin1String("local-voice")))
                voiceSeconds += time.seconds;
        }
        if (packets <= 0 || floorSeconds <= 0) {
            state.SkipWithError("nothing was captured");
            return;
        }
        state.counters["floor_ratio"] = sessionSeconds / floorSeconds;
        state.counters["main_us_per_packet"] = mainSeconds / double(packets) * 1e6;
        state.counters["floor_percent"] = 100.0 * floorSeconds / phaseSeconds;
        state.counters["floor_capture_percent"] = 100.0 * floorCaptureSeconds / phaseSeconds;
        state.counters["floor_voice_percent"] = 100.0 * floorVoiceSeconds / phaseSeconds;
        state.counters["session_percent"] = 100.0 * sessionSeconds / phaseSeconds;
        state.counters["capture_percent"] = 100.0 * captureSeconds / phaseSeconds;
        state.counters["voice_percent"] = 100.0 * voiceSeconds / phaseSeconds;
        state.counters["main_percent"] = 100.0 * mainSeconds / phaseSeconds;
        state.counters["packets"] = double(packets);
    }
}
BENCHMARK(BM_SessionCpuAgainstFloor)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
