// The delay from a sample being played on the sound server to its packet reaching the main thread of a
// system-audio capture: ten 100 ms tone bursts, each timed from the moment its first sample plays (by the
// player stream's own latency) and from the moment it was written. Measured side by side on the two
// servers of the test services: PulseAudio (PULSE_SERVER) and PipeWire's pulse server
// (SONVELA_PIPEWIRE_PULSE_SERVER).

#include "platform/pulse/AudioCapture.h"
#include "support/core/BenchmarkApplication.h"
#include "support/sound/BurstPlayer.h"
#include "support/sound/CaptureTestSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>

namespace {

using namespace sonvela;
using namespace sonvela::test;
using namespace sonvela::test::capture;

// Points libpulse's default server (read when a client is made) at the server under measurement.
bool useServer(SoundServerKind kind)
{
    static const QByteArray pulseAudio = qgetenv("PULSE_SERVER");
    const QByteArray address = kind == SoundServerKind::pipeWire ? qgetenv("SONVELA_PIPEWIRE_PULSE_SERVER") : pulseAudio;
    if (address.isEmpty())
        return false;
    qputenv("PULSE_SERVER", address);
    return true;
}

void BM_PlayToMainThreadDelay(benchmark::State& state)
{
    sonvela::test::ensureApplication();
    const auto server = static_cast<SoundServerKind>(state.range(0));
    state.SetLabel(server == SoundServerKind::pipeWire ? "PipeWire" : "PulseAudio");
    if (!useServer(server)) {
        state.SkipWithError("server address not set: run under scripts/with-test-services");
        return;
    }
    for (auto _ : state) {
        BurstPlayer player;
        if (!player.isReady()) {
            state.SkipWithError("no sound server");
            return;
        }
        PacketRecorder recorder;
        AudioCapture capture;
        const TaskOutcome<QString> selected = runTask(capture.selectSource(AudioSource::system));
        const TaskOutcome<void> started
            = runTask(capture.start(recorder.audioHandler(), recorder.diagnosticHandler(), recorder.failureHandler()));
        if (!selected.finished || selected.error || !started.finished || started.error) {
            state.SkipWithError("the capture did not start");
            return;
        }
        // An idle null sink holds new audio back for up to 2 s: start once the player's audio flows.
        runUntil([&] { return player.writtenSeconds() > 0.5; }, 10000);
        constexpr int bursts = 10;
        for (int i = 0; i < bursts; ++i) {
            player.requestBurst();
            runUntil([&] { return player.playedUptimes().size() == static_cast<size_t>(i + 1); }, 5000);
            runFor(250);
        }
        runFor(200);
        runTask(capture.stop());

        const std::vector<double> played = player.playedUptimes();
        const std::vector<double> written = player.writtenUptimes();
        // A burst starts with a loud packet after a few quiet ones: a single quiet packet inside a burst
        // (one that waited for late audio) does not start another.
        auto quietBefore = [&](size_t i) {
            for (size_t k = i >= 3 ? i - 3 : 0; k < i; ++k) {
                if (recorder.packets[k].rmsLevel >= 0.01)
                    return false;
            }
            return true;
        };
        std::vector<double> fromPlayed;
        std::vector<double> fromWritten;
        for (size_t i = 1; i < recorder.packets.size(); ++i) {
            if (recorder.packets[i].rmsLevel > 0.05 && quietBefore(i) && fromPlayed.size() < played.size()) {
                fromPlayed.push_back((recorder.packets[i].mainThreadUptime - played[fromPlayed.size()]) * 1000.0);
                fromWritten.push_back((recorder.packets[i].mainThreadUptime - written[fromWritten.size()]) * 1000.0);
            }
        }
        if (fromPlayed.empty()) {
            state.SkipWithError("no burst was heard");
            return;
        }
        state.counters["bursts_heard"] = static_cast<double>(fromPlayed.size());
        state.counters["play_to_main_thread_median_ms"] = sonvela::test::median(fromPlayed);
        state.counters["play_to_main_thread_max_ms"] = *std::max_element(fromPlayed.begin(), fromPlayed.end());
        state.counters["write_to_main_thread_median_ms"] = sonvela::test::median(fromWritten);
    }
}

} // namespace

BENCHMARK(BM_PlayToMainThreadDelay)
    ->ArgName("server")
    ->Arg(static_cast<int>(SoundServerKind::pulseAudio))
    ->Arg(static_cast<int>(SoundServerKind::pipeWire))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
