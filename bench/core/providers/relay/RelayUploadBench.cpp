// The relay upload path for one second of captured audio (32,000 bytes of 16 kHz mono PCM16): cutting
// into whole-millisecond frames, the gentle normaliser, and the hand-over to the send task's queue.

#include "core/session/AudioQueueMonitor.h"
#include "core/async/AsyncChannel.h"
#include "core/audio/GentleAudioNormalizer.h"
#include "core/providers/relay/RelayAudioFramer.h"
#include "core/net/WebSocketTransport.h"
#include "support/core/BenchmarkApplication.h"

#include <QByteArray>
#include <QtEndian>
#include <benchmark/benchmark.h>

#include <cmath>

using namespace sonvela;

namespace {

constexpr int kSampleRate = 16000;

// One second of a 220 Hz tone at the given peak (0…1): quiet speech makes the normaliser rewrite every
// block, loud audio passes at unity gain.
QByteArray oneSecond(double peak)
{
    QByteArray data(kSampleRate * 2, Qt::Uninitialized);
    for (int i = 0; i < kSampleRate; ++i) {
        const double value = peak * 32767.0 * std::sin(2.0 * M_PI * 220.0 * i / kSampleRate);
        qToLittleEndian<qint16>(static_cast<qint16>(std::lround(value)), data.data() + i * 2);
    }
    return data;
}

// Packets as the capture delivers them (100 ms), or the whole second at once.
QList<QByteArray> packets(const QByteArray& second, qsizetype packetBytes)
{
    QList<QByteArray> result;
    for (qsizetype at = 0; at < second.size(); at += packetBytes)
        result.append(second.mid(at, packetBytes));
    return result;
}

void uploadFraming(benchmark::State& state, double peak, qsizetype packetBytes)
{
    const QList<QByteArray> input = packets(oneSecond(peak), packetBytes);
    RelayAudioFramer framer;
    for (auto _ : state) {
        qsizetype produced = 0;
        for (const QByteArray& packet : input) {
            framer.append(packet);
            while (std::optional<QByteArray> frame = framer.nextFrame()) {
                produced += frame->size();
                benchmark::DoNotOptimize(frame->constData());
            }
        }
        benchmark::DoNotOptimize(produced);
    }
    state.SetBytesProcessed(state.iterations() * kSampleRate * 2);
}

// What sendAudio does per packet besides the socket: framing, normalising, offering to the 80-frame
// queue and booking the accepted bytes.
void uploadToQueue(benchmark::State& state, double peak, qsizetype packetBytes)
{
    const QList<QByteArray> input = packets(oneSecond(peak), packetBytes);
    RelayAudioFramer framer;
    for (auto _ : state) {
        AsyncChannel<QByteArray> stream(80);
        AudioQueueMonitor queue;
        for (const QByteArray& packet : input) {
            framer.append(packet);
            while (std::optional<QByteArray> frame = framer.nextFrame()) {
                const qsizetype length = frame->size();
                if (stream.trySend(std::move(*frame)))
                    queue.accept(length);
            }
        }
        benchmark::DoNotOptimize(queue.acceptedBytes());
    }
    state.SetBytesProcessed(state.iterations() * kSampleRate * 2);
}

// The provider's send path per 20 ms capture packet as it runs now: framing, normalising, offering to the
// shared transport's bounded upload channel and booking the accepted bytes (the upload task, which would
// hand the frames to the socket, does not run).
void uploadToTransport(benchmark::State& state, double peak, qsizetype packetBytes)
{
    test::ensureApplication();
    const QList<QByteArray> input = packets(oneSecond(peak), packetBytes);
    RelayAudioFramer framer;
    WebSocketTransport transport(WebSocketTransport::Options {});
    for (auto _ : state) {
        transport.startUpload(80, [](QByteArray, CancellationToken) -> QCoro::Task<bool> { co_return true; });
        AudioQueueMonitor queue;
        for (const QByteArray& packet : input) {
            framer.append(packet);
            while (std::optional<QByteArray> frame = framer.nextFrame()) {
                const qsizetype length = frame->size();
                if (transport.offer(std::move(*frame)) == WebSocketTransport::Offer::accepted)
                    queue.accept(length);
            }
        }
        benchmark::DoNotOptimize(queue.acceptedBytes());
    }
    transport.discardUpload();
    state.SetBytesProcessed(state.iterations() * kSampleRate * 2);
}

// The normaliser alone over the same packets, as the floor of the upload path.
void normaliserOnly(benchmark::State& state, double peak, qsizetype packetBytes)
{
    const QList<QByteArray> input = packets(oneSecond(peak), packetBytes);
    GentleAudioNormalizer normaliser;
    for (auto _ : state) {
        for (const QByteArray& packet : input) {
            QByteArray output = normaliser.process(packet);
            benchmark::DoNotOptimize(output.constData());
        }
    }
    state.SetBytesProcessed(state.iterations() * kSampleRate * 2);
}

} // namespace

BENCHMARK_CAPTURE(normaliserOnly, quiet_speech_100ms_packets, 0.01, 3200)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(uploadFraming, quiet_speech_100ms_packets, 0.01, 3200)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(uploadFraming, quiet_speech_one_chunk, 0.01, 32000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(uploadFraming, quiet_speech_10ms_packets_odd_bytes, 0.01, 321)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(uploadFraming, loud_speech_100ms_packets, 0.9, 3200)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(uploadToQueue, quiet_speech_100ms_packets, 0.01, 3200)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(uploadToQueue, quiet_speech_20ms_packets, 0.01, 640)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(uploadToTransport, quiet_speech_20ms_packets, 0.01, 640)->Unit(benchmark::kMicrosecond);
