// Cost of the per-packet audio path: a 20 ms stereo float packet (16 kHz, 320 frames) is downmixed to
// PCM16 with its RMS, judged by the activity detector and passed through the gentle normaliser.

#include "core/audio/AudioActivityDetector.h"
#include "core/recovery/ContentRecoveryGate.h"
#include "core/audio/GentleAudioNormalizer.h"
#include "core/audio/PCMDownmixer.h"

#include <QByteArray>
#include <QtEndian>
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace sonvela;

namespace {

constexpr int kFrames = 320;

struct StereoPacket {
    std::vector<float> left;
    std::vector<float> right;
};

// A speech-like tone pair; amplitude sets how loud the packet is (0…1 of full scale).
StereoPacket makePacket(double amplitude)
{
    StereoPacket packet { std::vector<float>(kFrames), std::vector<float>(kFrames) };
    for (int i = 0; i < kFrames; ++i) {
        const double t = i / 16000.0;
        packet.left[i] = float(amplitude * std::sin(2 * std::numbers::pi * 220 * t));
        packet.right[i] = float(amplitude * 0.8 * std::sin(2 * std::numbers::pi * 330 * t + 0.3));
    }
    return packet;
}

// x × 32767 rounded to the nearest integer, halves away from zero (x is within −1…1), without the
// library call that std::round costs per sample.
qint16 toSample(double x)
{
    const double scaled = x * 32767.0;
    auto whole = static_cast<int>(scaled);
    const double fraction = scaled - whole;
    if (fraction >= 0.5)
        ++whole;
    else if (fraction <= -0.5)
        --whole;
    return static_cast<qint16>(whole);
}

// Downmix to PCM16 little-endian, returning the RMS of the clamped mono values.
double downmix(const StereoPacket& packet, QByteArray& pcm)
{
    pcm.resize(kFrames * 2);
    char* out = pcm.data();
    double sum = 0;
    for (int i = 0; i < kFrames; ++i) {
        const double x = PCMDownmixer::monoSample(packet.left[i], packet.right[i]);
        qToLittleEndian<qint16>(toSample(x), out + i * 2);
        sum += x * x;
    }
    return std::sqrt(sum / kFrames);
}

// The same downmix with std::round, for comparison.
double downmixWithLibraryRound(const StereoPacket& packet, QByteArray& pcm)
{
    pcm.resize(kFrames * 2);
    char* out = pcm.data();
    double sum = 0;
    for (int i = 0; i < kFrames; ++i) {
        const double x = PCMDownmixer::monoSample(packet.left[i], packet.right[i]);
        qToLittleEndian<qint16>(static_cast<qint16>(std::round(x * 32767.0)), out + i * 2);
        sum += x * x;
    }
    return std::sqrt(sum / kFrames);
}

void runPacketPath(benchmark::State& state, double amplitude)
{
    const StereoPacket packet = makePacket(amplitude);
    AudioActivityDetector detector;
    GentleAudioNormalizer normalizer;
    for (auto _ : state) {
        QByteArray pcm; // a fresh buffer per packet, as the capture delivers them
        const double rms = downmix(packet, pcm);
        const bool sound = detector.observe(rms, pcm.size(), true);
        QByteArray normalised = normalizer.process(pcm);
        benchmark::DoNotOptimize(sound);
        benchmark::DoNotOptimize(normalised.constData());
    }
    state.SetItemsProcessed(state.iterations());
}

// Quiet speech: the normaliser raises every block, so it rewrites (and copies) the packet.
void BM_PacketPathQuietSpeech(benchmark::State& state) { runPacketPath(state, 0.01); }
// Ordinary loud speech: the gain stays at unity, blocks are only measured.
void BM_PacketPathLoudSpeech(benchmark::State& state) { runPacketPath(state, 0.3); }

void BM_DownmixOnly(benchmark::State& state)
{
    const StereoPacket packet = makePacket(0.3);
    QByteArray pcm;
    for (auto _ : state) {
        benchmark::DoNotOptimize(downmix(packet, pcm));
        benchmark::DoNotOptimize(pcm.constData());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DownmixWithLibraryRound(benchmark::State& state)
{
    const StereoPacket packet = makePacket(0.3);
    QByteArray pcm;
    for (auto _ : state) {
        benchmark::DoNotOptimize(downmixWithLibraryRound(packet, pcm));
        benchmark::DoNotOptimize(pcm.constData());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_NormalizerOnly(benchmark::State& state)
{
    const StereoPacket packet = makePacket(state.range(0) / 1000.0);
    QByteArray pcm;
    downmix(packet, pcm);
    GentleAudioNormalizer normalizer;
    for (auto _ : state) {
        QByteArray normalised = normalizer.process(pcm);
        benchmark::DoNotOptimize(normalised.constData());
    }
    state.SetItemsProcessed(state.iterations());
}

// The content-recovery gate while it waits for a boundary: each 640-byte packet is one frame.
void BM_RecoveryGateWaiting(benchmark::State& state)
{
    const StereoPacket packet = makePacket(0.3);
    QByteArray pcm;
    downmix(packet, pcm);
    ContentRecoveryGate gate;
    double now = 1000;
    gate.begin(now);
    for (auto _ : state) {
        now += 0.0001; // stays inside the 3 s wait for the benchmark's length
        QByteArray out = gate.filter(pcm, now + 0.02, AudioActivityDetector::contentQuietThreshold);
        benchmark::DoNotOptimize(out.constData());
        if (!gate.waitingForBoundary()) {
            state.PauseTiming();
            gate.reset();
            now += 100;
            gate.begin(now);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_PacketPathQuietSpeech);
BENCHMARK(BM_PacketPathLoudSpeech);
BENCHMARK(BM_DownmixOnly);
BENCHMARK(BM_DownmixWithLibraryRound);
BENCHMARK(BM_NormalizerOnly)->Arg(10)->Arg(300);
BENCHMARK(BM_RecoveryGateWaiting);
