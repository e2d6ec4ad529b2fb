// Cost of the health log: what recording one row costs the calling (main) thread — building the row and
// handing it to the worker — and how many rows per second the worker writes to disk.

#include "core/diagnostics/DiagnosticsQueue.h"
#include "core/diagnostics/HealthDiagnosticLog.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace sonvela;
using Log = HealthDiagnosticLog;

namespace {

Log::Sample runningSample()
{
    Log::Sample sample;
    sample.event = Log::Event::sample;
    sample.phase = Log::Phase::connected;
    sample.displayedState = TranslationActivityState::receiving;
    sample.running = true;
    sample.connectionIndex = 1;
    sample.capturedPackets = 1500;
    sample.capturedAudioMs = 30000;
    sample.lastCaptureAgeSeconds = 0.02;
    sample.captureRMS = 0.04;
    sample.health.state = TranslationActivityState::receiving;
    sample.health.reason = TranslationHealthReason::recentTranslation;
    sample.health.connectionAgeSeconds = 29.5;
    sample.health.lastResultAgeSeconds = 0.4;
    sample.health.lastUploadAgeSeconds = 0.1;
    sample.health.sentBytes = 960000;
    sample.health.translatedUpdates = 40;
    return sample;
}

// An application-sized log in a temporary folder, on a worker the benchmark can wait for.
struct BenchLog {
    QTemporaryDir home;
    std::shared_ptr<DiagnosticsQueue> queue = std::make_shared<DiagnosticsQueue>(QStringLiteral("bench.health-log"));
    Log log { home.path() + QStringLiteral("/Diagnostics"), Log::Limits::application(), options(queue) };
    const Log::Sample sample = runningSample();
    double uptime = 100;

    static Log::Options options(std::shared_ptr<DiagnosticsQueue> queue)
    {
        Log::Options options = Log::Options::application();
        options.queue = std::move(queue);
        return options;
    }
    void recordOne()
    {
        log.record(sample, std::chrono::system_clock::now(), uptime);
        uptime += 0.25;
    }
};

// The batch the worker is let to drain between timed stretches; below the 64-row bound, so no row is
// dropped and every timed call pays the full hand-over.
constexpr int kBatch = 32;

void BM_HealthRowRecordOnCaller(benchmark::State& state)
{
    BenchLog bench;
    int inBatch = 0;
    for (auto _ : state) {
        bench.recordOne();
        if (++inBatch == kBatch) {
            state.PauseTiming();
            bench.queue->waitUntilIdle();
            inBatch = 0;
            state.ResumeTiming();
        }
    }
    bench.queue->waitUntilIdle();
}
BENCHMARK(BM_HealthRowRecordOnCaller)->Unit(benchmark::kMicrosecond);

void BM_HealthRowsWrittenByWorker(benchmark::State& state)
{
    BenchLog bench;
    for (auto _ : state) {
        for (int row = 0; row < kBatch; ++row)
            bench.recordOne();
        bench.queue->waitUntilIdle();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
// Rows per second on the wall clock: the worker, not the caller, does the work.
BENCHMARK(BM_HealthRowsWrittenByWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
