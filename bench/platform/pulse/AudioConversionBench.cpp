// Conversion of captured audio (16 kHz two-channel 32-bit float) to 16 kHz mono PCM16 with its RMS level.
// Target: under 50 µs per second of audio.

#include "core/capture/AudioCaptureConverter.h"
#include "core/capture/AudioCaptureOutput.h"
#include "platform/pulse/PulseMonitorMixer.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

using namespace sonvela;

namespace {

constexpr int sampleRate = 16000;
constexpr int packetFrames = 320; // 20 ms

// One second of speech-like stereo audio: two partials with a slow envelope, channels slightly apart.
std::vector<float> oneSecondOfStereo()
{
    std::vector<float> samples(2 * sampleRate);
    for (int i = 0; i < sampleRate; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double envelope = 0.5 + 0.4 * std::sin(2 * M_PI * 3 * t);
        const double value = envelope * (0.6 * std::sin(2 * M_PI * 220 * t) + 0.3 * std::sin(2 * M_PI * 1730 * t));
        samples[2 * i] = static_cast<float>(value);
        samples[2 * i + 1] = static_cast<float>(0.9 * value);
    }
    return samples;
}

// The whole second as one buffer.
void ConvertOneSecondInOneBuffer(benchmark::State& state)
{
    const std::vector<float> samples = oneSecondOfStereo();
    for (auto _ : state) {
        ConvertedAudio converted = AudioCaptureConverter::convert(samples.data(), sampleRate, 2);
        benchmark::DoNotOptimize(converted.data.data());
        benchmark::DoNotOptimize(converted.rmsLevel);
    }
    state.SetItemsProcessed(state.iterations() * sampleRate);
}
BENCHMARK(ConvertOneSecondInOneBuffer)->Unit(benchmark::kMicrosecond);

// The second as the capture delivers it: 50 packets of 20 ms, each its own packet.
void ConvertOneSecondIn20msPackets(benchmark::State& state)
{
    const std::vector<float> samples = oneSecondOfStereo();
    for (auto _ : state) {
        for (int first = 0; first < sampleRate; first += packetFrames) {
            ConvertedAudio converted = AudioCaptureConverter::convert(samples.data() + 2 * first, packetFrames, 2);
            benchmark::DoNotOptimize(converted.data.data());
            benchmark::DoNotOptimize(converted.rmsLevel);
        }
    }
    state.SetItemsProcessed(state.iterations() * sampleRate);
}
BENCHMARK(ConvertOneSecondIn20msPackets)->Unit(benchmark::kMicrosecond);

// Per-application capture's whole path for one second: two recorded streams mixed into 20 ms packets,
// each converted and delivered (format check, conversion, callback).
void MixConvertAndDeliverOneSecondOfTwoStreams(benchmark::State& state)
{
    const std::vector<float> samples = oneSecondOfStereo();
    PulseMonitorMixer mixer(2, packetFrames, 5 * packetFrames);
    mixer.addInput(1);
    mixer.addInput(2);
    AudioCaptureOutput output;
    double levels = 0;
    output.setCallbacks([&levels](const QByteArray&, double level, double) { levels += level; }, nullptr, nullptr);
    AudioCaptureBuffer buffer;
    buffer.format = AudioBufferFormat { static_cast<double>(sampleRate), 2, true };
    buffer.frameCount = packetFrames;
    for (auto _ : state) {
        for (int first = 0; first < sampleRate; first += packetFrames) {
            mixer.append(1, samples.data() + 2 * first, packetFrames);
            mixer.append(2, samples.data() + 2 * first, packetFrames);
            buffer.samples = mixer.mixPacket().data();
            output.handleBuffer(buffer, 0.0);
        }
    }
    benchmark::DoNotOptimize(levels);
    state.SetItemsProcessed(state.iterations() * sampleRate);
}
BENCHMARK(MixConvertAndDeliverOneSecondOfTwoStreams)->Unit(benchmark::kMicrosecond);

} // namespace
