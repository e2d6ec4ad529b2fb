// A whole session of 60 s in this process: the capture of the sound server's audio while speech plays in a
// loop, the local voice monitor, and the relay provider uploading to the loopback relay. Reports the
// process's CPU time as a share of one core and its resident memory before and after the session.

#include "core/providers/relay/SonvelaBackendProvider.h"
#include "RelayBenchSession.h"

#include "support/core/BenchmarkApplication.h"
#include "support/sound/CaptureTestSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

namespace {

using namespace sonvela;

constexpr int sessionSeconds = 60;

// Runs the event loop for the given time, sleeping while nothing is due. (The tests' runFor polls the
// loop without sleeping, which would count its own polling as the session's cost.)
void sleepInEventLoop(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

double processCPUSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

void BM_SixtySecondRelaySession(benchmark::State& state)
{
    sonvela::test::ensureApplication();
    test::RelayBenchSession session([](RealtimeProviderID, const QString&) { return std::make_shared<SonvelaBackendProvider>(); });
    AppModel& model = *session.model;
    SessionController& controller = *session.controller;
    test::LoopbackRelayServer& relay = session.relay;

    for (auto _ : state) {
        const double residentBefore = residentMiB();
        const double cpuBefore = processCPUSeconds();
        QElapsedTimer wall;
        wall.start();
        test::capture::runTask(controller.start(), 20000);
        if (!model.running()) {
            state.SkipWithError("the session did not start");
            return;
        }
        std::unique_ptr<test::capture::Player> player;
        while (wall.elapsed() < sessionSeconds * 1000) {
            if (!player || !player->isRunning())
                player = std::make_unique<test::capture::Player>(test::capture::paplayPath(),
                    test::capture::lowLatencyPlayback(test::capture::fixture(QStringLiteral("speech.wav"))));
            sleepInEventLoop(100);
        }
        player.reset();
        test::capture::runTask(controller.stop(), 30000);
        const double elapsed = static_cast<double>(wall.elapsed()) / 1000.0;
        state.counters["cpu_share_of_one_core_percent"] = 100.0 * (processCPUSeconds() - cpuBefore) / elapsed;
        state.counters["resident_before_MiB"] = residentBefore;
        state.counters["resident_after_MiB"] = residentMiB();
        state.counters["uploaded_audio_s"]
            = static_cast<double>(relay.connection().audio.size()) / 32000.0;
    }
}
BENCHMARK(BM_SixtySecondRelaySession)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
