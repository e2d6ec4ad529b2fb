// Capture against a real sound server: the private PulseAudio of the test environment (default sink
// "ci_sink") and, where a test kills or starves its server, a PulseAudio of the test's own.

#include "platform/pulse/AudioCapture.h"
#include "core/capture/AudioCaptureOutput.h"
#include "core/capture/CaptureError.h"
#include "support/core/MainThreadStallMeter.h"
#include "support/core/ProcessorWaitWatch.h"
#include "support/sound/CaptureTestSupport.h"
#include "platform/pulse/PulseError.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace sonvela;
using namespace sonvela::test;
using namespace sonvela::test::capture;

namespace {

constexpr qsizetype packetSamples = 320; // 20 ms at 16 kHz
constexpr qsizetype packetBytes = 640;

QString describe(const std::exception_ptr& error)
{
    if (!error)
        return QStringLiteral("no error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

void selectAndStart(AudioCapture& capture, AudioSource source, PacketRecorder& recorder)
{
    const TaskOutcome<QString> selected = runTask(capture.selectSource(source));
    ASSERT_TRUE(selected.finished) << "selectSource hangs";
    ASSERT_FALSE(selected.error) << describe(selected.error).toStdString();
    EXPECT_EQ(*selected.value, displayName(source)) << "the status log names the source as the user sees it";
    const TaskOutcome<void> started
        = runTask(capture.start(recorder.audioHandler(), recorder.diagnosticHandler(), recorder.failureHandler()));
    ASSERT_TRUE(started.finished) << "start hangs";
    ASSERT_FALSE(started.error) << describe(started.error).toStdString();
}

void stopCapture(AudioCapture& capture)
{
    QElapsedTimer timer;
    timer.start();
    const TaskOutcome<void> stopped = runTask(capture.stop());
    ASSERT_TRUE(stopped.finished) << "stop hangs";
    EXPECT_FALSE(stopped.error);
    EXPECT_LT(timer.elapsed(), 2000) << "stop must not wait on the server";
}

// The highest RMS level among packets [first, end).
double loudest(const PacketRecorder& recorder, size_t first, size_t end)
{
    double result = 0;
    for (size_t i = first; i < std::min(end, recorder.packets.size()); ++i)
        result = std::max(result, recorder.packets[i].rmsLevel);
    return result;
}

// `judgeCadence`: whether the count and the gaps are judged too, which holds only where the machine kept time
// (a capture thread held up for longer than ten packets skips the missed time).
void expectSteadyPackets(const PacketRecorder& recorder, size_t first = 0, bool judgeCadence = true)
{
    ASSERT_GT(recorder.packets.size(), first + 10);
    double largestGap = 0;
    for (size_t i = first; i < recorder.packets.size(); ++i) {
        EXPECT_EQ(recorder.packets[i].data.size(), packetBytes);
        EXPECT_GE(recorder.packets[i].mainThreadUptime, recorder.packets[i].uptime);
        if (i > first) {
            ASSERT_GE(recorder.packets[i].uptime, recorder.packets[i - 1].uptime) << "out of order at " << i;
            largestGap = std::max(largestGap, recorder.packets[i].uptime - recorder.packets[i - 1].uptime);
        }
    }
    EXPECT_EQ(recorder.callsOffCaptureThread.load(), 0);
    if (!judgeCadence)
        return;
    // One packet every 20 ms, silence included: the count matches the time they cover.
    const double span = recorder.packets.back().uptime - recorder.packets[first].uptime;
    const auto count = static_cast<double>(recorder.packets.size() - first - 1);
    EXPECT_NEAR(count, span / 0.020, std::max(3.0, 0.03 * count));
    EXPECT_LT(largestGap, 0.2) << "packets stopped coming for a while";
}

// The reference is in the capture: most voiced stretches of it match, in order, and the stretches drift
// apart by no more than a few packets in all (a packet that waited for audio the server delivered late,
// on a busy machine, shifts what follows by up to a packet, and a player starved of the processor for a
// moment blurs a stretch or two more).
void expectHeard(const StretchAlignment& alignment, const char* what)
{
    SCOPED_TRACE(what);
    std::cout << what << ": " << alignment.matched << " of " << alignment.voiced << " voiced stretches match, drift "
              << (alignment.lastLag - alignment.firstLag) << " samples; unmatched:";
    for (size_t i = 0; i < alignment.stretches.size(); ++i) {
        const StretchMatch& stretch = alignment.stretches[i];
        if (stretch.voiced && stretch.correlation <= 0.9)
            std::cout << " #" << i << " (" << stretch.correlation << ", lag " << stretch.lag << ")";
    }
    std::cout << std::endl;
    ASSERT_GT(alignment.voiced, 15);
    EXPECT_GE(alignment.matched, alignment.voiced - std::max(3, alignment.voiced / 5));
    EXPECT_LE(std::abs(alignment.lastLag - alignment.firstLag), 10 * packetSamples);
}

class SecondSink {
public:
    SecondSink()
    {
        const std::optional<QString> index = pactl({ QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
            QStringLiteral("sink_name=sonvela_second_sink") });
        if (index)
            m_module = index->trimmed();
    }
    ~SecondSink()
    {
        pactl({ QStringLiteral("set-default-sink"), QStringLiteral("ci_sink") });
        unload();
    }
    bool isLoaded() const { return !m_module.isEmpty(); }
    void unload()
    {
        if (!m_module.isEmpty())
            pactl({ QStringLiteral("unload-module"), m_module });
        m_module.clear();
    }

private:
    QString m_module;
};

// The sound server's process: the peer of a connection to its socket (PULSE_SERVER, or the user's
// default); nothing when it cannot be told.
std::optional<pid_t> soundServerProcess()
{
    QString address = qEnvironmentVariable("PULSE_SERVER");
    if (address.isEmpty())
        address = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/native");
    if (address.startsWith(QStringLiteral("unix:")))
        address = address.mid(5);
    const QByteArray path = QFile::encodeName(address);
    sockaddr_un socketAddress {};
    socketAddress.sun_family = AF_UNIX;
    if (path.isEmpty() || path.size() >= qsizetype(sizeof socketAddress.sun_path))
        return std::nullopt;
    std::memcpy(socketAddress.sun_path, path.constData(), size_t(path.size()));
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0)
        return std::nullopt;
    std::optional<pid_t> process;
    ucred peer {};
    socklen_t length = sizeof peer;
    if (::connect(connection, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) == 0
        && ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid > 0)
        process = peer.pid;
    ::close(connection);
    return process;
}

} // namespace

// How faithfully the capture holds the speech is a real-time claim of three processes at once: the player
// (20 ms of audio buffered), the sound server and the capture (which drops what piles up beyond 100 ms). It
// is judged where the machine kept time while the speech played: no thread of the sound server or of the
// player waited more than 15 ms for a processor at a stretch, and no thread of this process was left unrun
// for more than 20 ms (a witness that naps a millisecond). Elsewhere a starved server or player blurs or
// drops the speech whatever the capture does, and a capture thread held up for long skips the missed time;
// then the run says so, and only what holds on any machine is checked.
TEST(AudioCapture, SystemCaptureHearsWhatIsPlayedAndSilenceOtherwise)
{
    const std::vector<float> reference = readWav(fixture(QStringLiteral("speech.wav")));
    ASSERT_FALSE(reference.empty());
    PacketRecorder recorder;
    AudioCapture capture;
    selectAndStart(capture, AudioSource::system, recorder);
    runFor(400);
    const size_t beforePlayback = recorder.packets.size();
    const std::optional<pid_t> server = soundServerProcess();
    ASSERT_TRUE(server) << "the sound server's process is not known";
    qint64 lateWakeMs = 0;
    qint64 peerWaitMs = 0;
    {
        ProcessorWaitWatch peers;
        peers.watch(*server);
        const MainThreadStallMeter clock;
        Player player(paplayPath(), lowLatencyPlayback(fixture(QStringLiteral("speech.wav"))));
        ASSERT_TRUE(player.started());
        peers.watch(player.processId());
        ASSERT_TRUE(player.waitUntilFinished(10000));
        runFor(400);
        lateWakeMs = clock.longestLateWakeMs();
        peerWaitMs = peers.stop();
    }
    stopCapture(capture);
    runFor(50);

    const bool keptTime = lateWakeMs <= 20 && peerWaitMs <= 15;
    EXPECT_EQ(recorder.failures, 0);
    EXPECT_EQ(recorder.diagnostics, QStringList { QStringLiteral("收到音频回调：16000 Hz / 2 声道") });
    expectSteadyPackets(recorder, 0, keptTime);

    const std::vector<float> captured = recorder.samples();
    const StretchAlignment alignment = alignStretches(reference, captured);
    if (!keptTime) {
        std::cout << "speech not judged: the machine did not keep time while the speech played (a thread of the sound "
                  << "server or the player waited " << peerWaitMs << " ms for a processor, a thread here was left unrun "
                  << lateWakeMs << " ms); " << alignment.matched << " of " << alignment.voiced << " voiced stretches match"
                  << std::endl;
        ASSERT_GT(alignment.voiced, 15);
        EXPECT_LT(rms(captured, 0, static_cast<size_t>(beforePlayback) * packetSamples), 0.001) << "sound before the player started";
        EXPECT_GT(loudest(recorder, beforePlayback, recorder.packets.size()), 0.05) << "the speech was not heard at all";
        return;
    }
    std::cout << "speech judged: no thread of the sound server or the player waited more than " << peerWaitMs
              << " ms for a processor, none here was left unrun more than " << lateWakeMs << " ms" << std::endl;
    expectHeard(alignment, "speech");
    EXPECT_GE(alignment.firstLag, static_cast<qsizetype>(beforePlayback) * packetSamples - 2 * packetSamples);

    // Energy where the speech is loud, silence before the player started and after it ended.
    int loudFrames = 0;
    int loudFramesHeard = 0;
    for (qsizetype frame = 0; frame + packetSamples <= static_cast<qsizetype>(reference.size()); frame += packetSamples) {
        const double expected = rms(reference, static_cast<size_t>(frame), packetSamples);
        if (expected < 0.05)
            continue;
        ++loudFrames;
        const qsizetype lag = alignment.lagAt(static_cast<size_t>(frame));
        loudFramesHeard += rms(captured, static_cast<size_t>(lag + frame), packetSamples) > 0.5 * expected ? 1 : 0;
    }
    EXPECT_GT(loudFrames, 20);
    EXPECT_GE(loudFramesHeard, loudFrames - loudFrames / 10);
    const auto speechStart = static_cast<size_t>(std::max<qsizetype>(alignment.firstLag, 0));
    EXPECT_LT(rms(captured, 0, speechStart), 0.001);
    const size_t speechEnd = static_cast<size_t>(alignment.lastLag) + reference.size();
    ASSERT_LT(speechEnd + 4 * packetSamples, captured.size());
    EXPECT_LT(rms(captured, speechEnd + packetSamples, captured.size()), 0.001);
}

TEST(AudioCapture, SystemCaptureFollowsTheDefaultSink)
{
    SecondSink second;
    ASSERT_TRUE(second.isLoaded());
    PacketRecorder recorder;
    AudioCapture capture;
    selectAndStart(capture, AudioSource::system, recorder);
    runFor(200);

    // Plays the beep to the end (an idle null sink may hold new audio back for up to 2 s, so a player
    // stopped early might never have been heard) and returns the loudest packet meanwhile.
    auto playBeep = [&](const QStringList& device) {
        const size_t first = recorder.packets.size();
        Player beep(paplayPath(), lowLatencyPlayback(fixture(QStringLiteral("beep.wav")), device));
        EXPECT_TRUE(beep.started());
        EXPECT_TRUE(beep.waitUntilFinished(10000));
        runFor(200);
        return loudest(recorder, first, recorder.packets.size());
    };

    // Each move is awaited on the server (a busy machine may take a while to make it) before the beeps
    // show which sink is being recorded.
    const QStringList onSecondSink { QStringLiteral("sonvela_second_sink.monitor") };
    const QStringList onCiSink { QStringLiteral("ci_sink.monitor") };
    ASSERT_TRUE(runUntil([&] { return recordedSources() == onCiSink; }, 10000)) << recordedSources().join(u' ').toStdString();
    ASSERT_TRUE(pactl({ QStringLiteral("set-default-sink"), QStringLiteral("sonvela_second_sink") }));
    EXPECT_TRUE(runUntil([&] { return recordedSources() == onSecondSink; }, 10000)) << recordedSources().join(u' ').toStdString();
    EXPECT_LT(playBeep({ QStringLiteral("--device=ci_sink") }), 0.001) << "still recording the old default sink";
    EXPECT_GT(playBeep({}), 0.2) << "not recording the new default sink";

    // The default sink goes away: the server falls back to ci_sink, and so does the capture.
    second.unload();
    EXPECT_TRUE(runUntil([&] { return recordedSources() == onCiSink; }, 10000)) << recordedSources().join(u' ').toStdString();
    EXPECT_GT(playBeep({}), 0.2) << "not recording the default sink after the old one vanished";
    EXPECT_EQ(recorder.failures, 0);
    stopCapture(capture);
    expectSteadyPackets(recorder);
}

TEST(AudioCapture, SystemCaptureFollowsTheFallbackSinkWhenTheOnlySinkGoesAway)
{
    // A desktop server adds a sink of its own when the last output goes away; PipeWire first announces a
    // server without a default sink for a moment.
    PrivatePulseServer server(PrivatePulseServer::Options { .fallbackSink = true, .extraModules = {} });
    ASSERT_TRUE(server.isReady());
    PulseCaptureSettings settings;
    settings.serverAddress = server.address();
    PacketRecorder recorder;
    AudioCapture capture(settings);
    selectAndStart(capture, AudioSource::system, recorder);
    const QStringList onPrivateSink { QStringLiteral("private_sink.monitor") };
    ASSERT_TRUE(runUntil([&] { return recordedSources(server.address()) == onPrivateSink; }, 10000))
        << recordedSources(server.address()).join(u' ').toStdString();

    ASSERT_TRUE(pactl({ QStringLiteral("unload-module"), QStringLiteral("module-null-sink") }, server.address()));
    auto onFallback = [&] {
        const QStringList sources = recordedSources(server.address());
        return sources.size() == 1 && sources.first() != onPrivateSink.first() && sources.first().endsWith(QStringLiteral(".monitor"));
    };
    EXPECT_TRUE(runUntil(onFallback, 10000)) << recordedSources(server.address()).join(u' ').toStdString();
    const size_t first = recorder.packets.size();
    {
        Player beep(paplayPath(),
            lowLatencyPlayback(fixture(QStringLiteral("beep.wav")), { QStringLiteral("--server=") + server.address() }));
        ASSERT_TRUE(beep.started());
        EXPECT_TRUE(beep.waitUntilFinished(10000));
    }
    runFor(300);
    EXPECT_GT(loudest(recorder, first, recorder.packets.size()), 0.2) << "not recording the fallback sink";
    EXPECT_EQ(recorder.failures, 0);
    EXPECT_EQ(recorder.diagnostics.size(), 1) << recorder.diagnostics.join(u'|').toStdString();
    stopCapture(capture);
    expectSteadyPackets(recorder);
}

TEST(AudioCapture, BrowserStreamMovedBetweenSinksIsFollowedWithoutAGap)
{
    SecondSink second;
    ASSERT_TRUE(second.isLoaded());
    BrowserLookalike chrome;
    ASSERT_TRUE(chrome.isValid());
    // A player with a small buffer, and one with much audio buffered on the server: a sink that takes
    // the stream may render all of that at once, before the capture has re-attached.
    for (const bool largeBuffer : { false, true }) {
        SCOPED_TRACE(largeBuffer ? "large buffer" : "small buffer");
        const QString tone = fixture(QStringLiteral("tone.wav"));
        std::unique_ptr<Player> browser = largeBuffer ? chrome.playWithLargeBuffer(tone) : chrome.play(tone);
        ASSERT_TRUE(browser->started());
        ASSERT_TRUE(runUntil([] { return pactlShortList(QStringLiteral("sink-inputs")).size() == 1; }, 10000));
        const QString sinkInput = pactlShortList(QStringLiteral("sink-inputs")).first().section(QLatin1Char('\t'), 0, 0);
        PacketRecorder recorder;
        AudioCapture capture;
        selectAndStart(capture, AudioSource::chrome, recorder);
        // The tone is heard before the first move. An idle null sink renders ahead in blocks of up to 2 s
        // until a recording asks it for a short latency, and only renders again once that time has
        // passed: the first move waits until the capture's recordings have held both sinks at a short
        // latency for longer than that.
        ASSERT_TRUE(runUntil([&] { return !recorder.packets.empty() && recorder.packets.back().rmsLevel > 0.2; }, 10000));
        runFor(2500);

        // The browser stream moves to the second sink and back while its tone goes on.
        std::vector<size_t> moves;
        for (const char* sink : { "sonvela_second_sink", "ci_sink" }) {
            moves.push_back(recorder.packets.size());
            ASSERT_TRUE(pactl({ QStringLiteral("move-sink-input"), sinkInput, QString::fromLatin1(sink) }));
            runFor(1500);
        }
        const size_t end = recorder.packets.size();
        ASSERT_TRUE(browser->isRunning()) << "the tone ended before the test did";
        stopCapture(capture);
        browser.reset();
        ASSERT_TRUE(runUntil([] { return pactlShortList(QStringLiteral("sink-inputs")).isEmpty(); }, 10000));

        EXPECT_EQ(recorder.failures, 0);
        // Longest run of quiet packets from just before each move to the next move (or the end). It is
        // mostly 0 to 3 packets; on a machine loaded at 20-30 a first move to a fresh null sink has taken
        // up to 14. The fault it guards against is a re-attached recording that stays silent for long:
        // about 800 ms with a browser's buffer, seconds with paplay's.
        moves.push_back(end);
        for (size_t m = 0; m + 1 < moves.size(); ++m) {
            size_t longestQuiet = 0;
            size_t quiet = 0;
            for (size_t i = moves[m] - 5; i < moves[m + 1]; ++i) {
                quiet = recorder.packets[i].rmsLevel < 0.2 ? quiet + 1 : 0;
                longestQuiet = std::max(longestQuiet, quiet);
            }
            std::cout << (largeBuffer ? "large" : "small") << " buffer, move " << m + 1
                      << ": longest run of quiet packets " << longestQuiet << std::endl;
            EXPECT_LE(longestQuiet, 20u) << "the capture lost the browser stream for a while after move " << m + 1;
        }
    }
}

TEST(AudioCapture, BrowserCaptureHearsOnlyTheBrowserAndFollowsItsStreams)
{
    const std::vector<float> reference = readWav(fixture(QStringLiteral("speech.wav")));
    ASSERT_FALSE(reference.empty());
    BrowserLookalike chrome;
    ASSERT_TRUE(chrome.isValid());

    // Another application that calls itself "Chromium" but whose executable is paplay's plays a tone all
    // along; a system capture beside the browser capture shows that the tone is really there.
    Player tone(paplayPath(),
        lowLatencyPlayback(fixture(QStringLiteral("tone.wav")), { QStringLiteral("--property=application.name=Chromium") }));
    ASSERT_TRUE(tone.started());
    PacketRecorder everything;
    AudioCapture systemCapture;
    selectAndStart(systemCapture, AudioSource::system, everything);

    // The browser's first stream: the browser must run before its audio can be selected. The browser's
    // player keeps a fifth of a second buffered: with 20 ms, a player starved of the processor for a
    // moment on a busy machine leaves holes in what the server plays (an independent recorder of the
    // sink hears the same holes), which no capture could hear back.
    constexpr int browserLatencyMs = 200;
    std::unique_ptr<Player> firstStream = chrome.play(fixture(QStringLiteral("speech.wav")), browserLatencyMs);
    ASSERT_TRUE(firstStream->started());
    PacketRecorder recorder;
    AudioCapture capture;
    selectAndStart(capture, AudioSource::chrome, recorder);
    ASSERT_TRUE(firstStream->waitUntilFinished(10000));
    const size_t firstEnd = recorder.packets.size();

    // No browser stream at all for a while: packets keep coming, silent, while the tone goes on.
    runFor(700);
    const size_t quietEnd = recorder.packets.size();
    const size_t everythingQuietEnd = everything.packets.size();

    // A new stream of the browser.
    std::unique_ptr<Player> secondStream = chrome.play(fixture(QStringLiteral("speech.wav")), browserLatencyMs);
    ASSERT_TRUE(secondStream->started());
    ASSERT_TRUE(secondStream->waitUntilFinished(10000));
    runFor(300);
    stopCapture(capture);
    stopCapture(systemCapture);
    runFor(50);

    EXPECT_EQ(recorder.failures, 0);
    EXPECT_EQ(everything.failures, 0);
    EXPECT_EQ(recorder.diagnostics, QStringList { QStringLiteral("收到音频回调：16000 Hz / 2 声道") });
    expectSteadyPackets(recorder);

    expectHeard(alignStretches(reference, recorder.samples(0, firstEnd)), "first browser stream");
    expectHeard(alignStretches(reference, recorder.samples(quietEnd)), "second browser stream");
    EXPECT_LT(loudest(recorder, firstEnd + 10, quietEnd), 0.001) << "the other application's tone leaked in";
    EXPECT_GT(loudest(everything, everythingQuietEnd - 20, everythingQuietEnd), 0.2) << "the tone was not playing";
}

TEST(AudioCapture, WrongRecordingFormatIsReportedOnceAndDeliversNothing)
{
    PulseCaptureSettings settings;
    settings.sampleRate = 48000;
    PacketRecorder recorder;
    AudioCapture capture(settings);
    selectAndStart(capture, AudioSource::system, recorder);
    ASSERT_TRUE(runUntil([&] { return recorder.failures > 0; }, 10000));
    // The report ends the recording and its clock: nothing records on the server any more, while the
    // capture object lives on.
    EXPECT_TRUE(runUntil([] { return pactlShortList(QStringLiteral("source-outputs")).isEmpty(); }, 10000))
        << "the capture goes on recording after its format was refused";
    runFor(100);
    stopCapture(capture);
    runFor(50);
    EXPECT_EQ(recorder.diagnostics,
        (QStringList { QStringLiteral("收到音频回调：48000 Hz / 2 声道"), QStringLiteral("音频格式不符：需要 16 kHz 单声道或双声道 PCM") }));
    EXPECT_EQ(recorder.failures, 1);
    EXPECT_TRUE(recorder.packets.empty());
    EXPECT_TRUE(capture.formatProblemReported());
}

TEST(AudioCapture, RecordingPreparesOnlyOnce)
{
    // A second prepare() while the first is under way, and one after it finished, are refused; neither
    // disturbs the first.
    auto awaited = [](QFuture<void> future) -> QCoro::Task<void> { co_await future; };
    PulseCaptureStream stream({}, PulseCaptureStream::Target::defaultSinkMonitor, PulseBrowserIdentity::chrome(),
        std::make_shared<AudioCaptureOutput>());
    QFuture<void> first = stream.prepare();
    const TaskOutcome<void> during = runTask(awaited(stream.prepare()));
    const TaskOutcome<void> prepared = runTask(awaited(first));
    ASSERT_TRUE(prepared.finished);
    EXPECT_FALSE(prepared.error) << describe(prepared.error).toStdString();
    const TaskOutcome<void> after = runTask(awaited(stream.prepare()));
    for (const TaskOutcome<void>* refused : { &during, &after }) {
        ASSERT_TRUE(refused->finished);
        const std::optional<PulseError> error = errorOf<PulseError>(*refused);
        ASSERT_TRUE(error) << describe(refused->error).toStdString();
        EXPECT_EQ(error->code(), PA_ERR_BADSTATE);
    }
}

TEST(AudioCapture, SelectAndStartRefusals)
{
    {
        AudioCapture capture;
        PacketRecorder recorder;
        const TaskOutcome<void> started
            = runTask(capture.start(recorder.audioHandler(), recorder.diagnosticHandler(), recorder.failureHandler()));
        ASSERT_TRUE(started.finished);
        EXPECT_EQ(errorOf<CaptureError>(started), CaptureError::noDisplay()) << "start before selectSource";
    }
    {
        PulseBrowserIdentity absent = PulseBrowserIdentity::chrome();
        absent.executableNames = { QStringLiteral("sonvela-absent-browser") };
        AudioCapture capture({}, absent);
        const TaskOutcome<QString> selected = runTask(capture.selectSource(AudioSource::chrome));
        ASSERT_TRUE(selected.finished);
        EXPECT_EQ(errorOf<CaptureError>(selected), CaptureError::noChrome());
        EXPECT_FALSE(capture.hasStream());
        PacketRecorder recorder;
        const TaskOutcome<void> started
            = runTask(capture.start(recorder.audioHandler(), recorder.diagnosticHandler(), recorder.failureHandler()));
        EXPECT_EQ(errorOf<CaptureError>(started), CaptureError::noDisplay()) << "start after a refused selectSource";
    }
    {
        QTemporaryDir nowhere;
        PulseCaptureSettings settings;
        settings.serverAddress = QStringLiteral("unix:") + nowhere.filePath(QStringLiteral("no-server"));
        AudioCapture capture(settings);
        QElapsedTimer timer;
        timer.start();
        const TaskOutcome<QString> selected = runTask(capture.selectSource(AudioSource::system));
        ASSERT_TRUE(selected.finished);
        const std::optional<PulseError> error = errorOf<PulseError>(selected);
        ASSERT_TRUE(error) << describe(selected.error).toStdString();
        EXPECT_EQ(error->code(), PA_ERR_CONNECTIONREFUSED);
        EXPECT_EQ(error->description(), QStringLiteral("无法连接声音服务器（未运行或拒绝连接）"));
        EXPECT_EQ(error->rawText(), QStringLiteral("Connection refused"));
        EXPECT_LT(timer.elapsed(), 2000);
    }
    {
        // A server that takes the connection and never answers: the wait is bounded.
        SilentServer silent;
        ASSERT_TRUE(silent.isListening());
        PulseCaptureSettings settings;
        settings.serverAddress = silent.address();
        settings.requestTimeoutMilliseconds = 300;
        AudioCapture capture(settings);
        const TaskOutcome<QString> selected = runTask(capture.selectSource(AudioSource::system), 5000);
        ASSERT_TRUE(selected.finished) << "selectSource hangs on a silent server";
        const std::optional<PulseError> error = errorOf<PulseError>(selected);
        ASSERT_TRUE(error) << describe(selected.error).toStdString();
        EXPECT_EQ(error->code(), PA_ERR_TIMEOUT);
        EXPECT_STREQ(error->what(), "声音服务器响应超时");
    }
}

TEST(AudioCapture, ServerRefusingAccessOrWithoutSinkIsRefusedAtSelection)
{
    if (soundServerUnderTest() == SoundServerKind::pulseAudio) {
        RefusingPulseServer refusing;
        ASSERT_TRUE(refusing.isReady());
        PulseCaptureSettings settings;
        settings.serverAddress = refusing.tcpAddress();
        AudioCapture capture(settings);
        const TaskOutcome<QString> selected = runTask(capture.selectSource(AudioSource::system));
        ASSERT_TRUE(selected.finished);
        EXPECT_EQ(errorOf<CaptureError>(selected), CaptureError::permissionDenied()) << describe(selected.error).toStdString();
    } else {
        std::cout << "no refusal case: " << noRefusingPipeWireServer << std::endl;
    }

    PrivatePulseServer server;
    ASSERT_TRUE(server.isReady());
    ASSERT_TRUE(pactl({ QStringLiteral("unload-module"), QStringLiteral("module-null-sink") }, server.address()));
    for (AudioSource source : allCases<AudioSource>()) {
        PulseCaptureSettings settings;
        settings.serverAddress = server.address();
        AudioCapture capture(settings);
        const TaskOutcome<QString> selected = runTask(capture.selectSource(source));
        ASSERT_TRUE(selected.finished);
        EXPECT_EQ(errorOf<CaptureError>(selected), CaptureError::noDisplay()) << describe(selected.error).toStdString();
    }
}

TEST(AudioCapture, FailuresAfterStartAreReportedOnce)
{
    // A recording stream killed on the server.
    {
        PacketRecorder recorder;
        AudioCapture capture;
        selectAndStart(capture, AudioSource::system, recorder);
        runFor(200);
        ASSERT_EQ(killSourceOutputs(), 1);
        EXPECT_TRUE(runUntil([&] { return recorder.failures > 0; }, 10000));
        const int calls = recorder.audioCalls;
        runFor(400);
        EXPECT_EQ(recorder.failures, 1);
        EXPECT_EQ(recorder.diagnostics.value(1), QStringLiteral("音频采集已中断：Entity killed"));
        EXPECT_EQ(recorder.audioCalls, calls) << "packets after the failure";
        stopCapture(capture);
    }
    // The only sink vanishes, then the server dies: one report.
    {
        PrivatePulseServer server;
        ASSERT_TRUE(server.isReady());
        PulseCaptureSettings settings;
        settings.serverAddress = server.address();
        PacketRecorder recorder;
        AudioCapture capture(settings);
        selectAndStart(capture, AudioSource::system, recorder);
        runFor(200);
        ASSERT_TRUE(pactl({ QStringLiteral("unload-module"), QStringLiteral("module-null-sink") }, server.address()));
        EXPECT_TRUE(runUntil([&] { return recorder.failures > 0; }, 10000));
        server.kill();
        runFor(400);
        EXPECT_EQ(recorder.failures, 1);
        EXPECT_EQ(recorder.diagnostics.size(), 2);
        EXPECT_TRUE(recorder.diagnostics.value(1).startsWith(QStringLiteral("音频采集已中断："))) << recorder.diagnostics.value(1).toStdString();
        stopCapture(capture);
    }
    // The server dies under a browser capture.
    {
        PrivatePulseServer server;
        ASSERT_TRUE(server.isReady());
        BrowserLookalike chrome;
        std::unique_ptr<Player> browser = chrome.play(fixture(QStringLiteral("speech.wav")));
        PulseCaptureSettings settings;
        settings.serverAddress = server.address();
        PacketRecorder recorder;
        AudioCapture capture(settings);
        selectAndStart(capture, AudioSource::chrome, recorder);
        runFor(200);
        server.kill();
        EXPECT_TRUE(runUntil([&] { return recorder.failures > 0; }, 10000));
        runFor(300);
        EXPECT_EQ(recorder.failures, 1);
        EXPECT_EQ(recorder.diagnostics.value(1), QStringLiteral("音频采集已中断：与声音服务器的连接已断开"));
        stopCapture(capture);
    }
}

TEST(AudioCapture, StopAndDestructionReleaseThreadsAndStreams)
{
    // The server names a client after its program's executable.
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    auto clientsOfThisProgram = [&program] {
        int count = 0;
        for (const QString& line : pactlShortList(QStringLiteral("clients")))
            count += line.section(QLatin1Char('\t'), 2, 2) == program ? 1 : 0;
        return count;
    };
    // The server notices clients and streams come and go in its own time: what it lists is awaited.
    ASSERT_TRUE(runUntil([&] { return clientsOfThisProgram() == 0; }, 10000));
    const int threadsBefore = threadCount();
    BrowserLookalike chrome;
    std::unique_ptr<Player> browser = chrome.play(fixture(QStringLiteral("speech.wav")));
    PacketRecorder recorder;
    PacketRecorder browserRecorder;
    {
        AudioCapture capture;
        AudioCapture browserCapture;
        AudioCapture abandoned;
        // Selecting again releases the stream selected before.
        ASSERT_TRUE(runTask(capture.selectSource(AudioSource::chrome)).finished);
        selectAndStart(capture, AudioSource::system, recorder);
        selectAndStart(browserCapture, AudioSource::chrome, browserRecorder);
        ASSERT_TRUE(runTask(abandoned.selectSource(AudioSource::system)).finished);
        runFor(300);
        EXPECT_TRUE(runUntil([&] { return clientsOfThisProgram() == 3; }, 10000)) << clientsOfThisProgram();
        EXPECT_TRUE(runUntil([] { return pactlShortList(QStringLiteral("source-outputs")).size() >= 2; }, 10000));
        EXPECT_EQ(threadCount(), threadsBefore + 3);

        stopCapture(capture);
        stopCapture(browserCapture);
        EXPECT_FALSE(capture.hasStream());
        const int calls = recorder.audioCalls + browserRecorder.audioCalls;
        runFor(200);
        EXPECT_EQ(recorder.audioCalls + browserRecorder.audioCalls, calls) << "callbacks after stop";
        // `abandoned` is destroyed without stop.
    }
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_TRUE(runUntil([] { return pactlShortList(QStringLiteral("source-outputs")).isEmpty(); }, 10000));
    EXPECT_TRUE(runUntil([&] { return clientsOfThisProgram() == 0; }, 10000)) << clientsOfThisProgram();
    EXPECT_GT(recorder.packets.size(), 10u);
    EXPECT_GT(browserRecorder.packets.size(), 10u);
}
