// Cost of judging one 512-sample block (32 ms of 16 kHz audio) with ql_voice_process, against the floor:
// a bare run of the same session over tensors made once. The difference is what the interface adds
// (tensor wrapping, checks, copies, releases).
#include "core/voice/LocalVoiceDetector.h"
#include "vad/ql_voice.h"
#include "vad/ql_voice_handle.h"

#include <QFile>
#include <QtEndian>
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

using namespace sonvela;

namespace {

// Samples of the English speech fixture (16 kHz mono PCM16 WAV), scaled to [-1, 1).
std::vector<float> speechSamples()
{
    // A file that cannot be opened gives an empty vector, which both benchmarks report as a
    // missing fixture.
    QFile file(QStringLiteral(SONVELA_FIXTURES_DIR "/voice/speech-en.wav"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray wav = file.readAll();
    // A WAV file begins with a 12-byte RIFF header; after it, each chunk is a 4-byte tag and a
    // 4-byte little-endian size, followed by its data.
    qsizetype position = 12;
    while (position + 8 <= wav.size()) {
        const auto size = static_cast<qsizetype>(qFromLittleEndian<quint32>(wav.constData() + position + 4));
        if (wav.mid(position, 4) == "data") {
            // The count is clamped to the bytes really present after the 8-byte chunk header and
            // halved for 16-bit samples; for example, a declared size of 1000 with 900 bytes left
            // gives 450 samples.
            const qsizetype count = std::min(size, wav.size() - position - 8) / 2;
            std::vector<float> samples(static_cast<size_t>(count));
            for (qsizetype i = 0; i < count; ++i)
                samples[static_cast<size_t>(i)] = static_cast<float>(qFromLittleEndian<qint16>(wav.constData() + position + 8 + 2 * i)) / 32768.0f;
            return samples;
        }
        // Chunks are padded to an even length, so an odd size skips one more byte; for example,
        // size 7 advances 16 bytes.
        position += 8 + size + (size & 1);
    }
    // No data chunk found: the same empty result as an unreadable file.
    return {};
}

ql_voice* createVoice()
{
    const QByteArray runtime = QFile::encodeName(LocalVoiceDetector::bundledRuntimeURL().toLocalFile());
    const QByteArray model = QFile::encodeName(LocalVoiceDetector::bundledModelURL().toLocalFile());
    return ql_voice_create(runtime.constData(), model.constData(), nullptr);
}

template <typename Function>
Function slot(const ort_function* api, int index)
{
    // The api table holds untyped function pointers; the index picks the entry and the template
    // argument gives its real signature.
    return reinterpret_cast<Function>(api[index]);
}

void BM_QlVoiceProcess(benchmark::State& state)
{
    const std::vector<float> samples = speechSamples();
    ql_voice* voice = createVoice();
    // Only whole 512-sample blocks are used; a shorter tail of the fixture is never processed.
    const size_t blocks = samples.size() / 512;
    if (voice == nullptr || blocks == 0) {
        state.SkipWithError("voice runtime, model or fixture missing");
        return;
    }
    size_t index = 0;
    float probability = 0;
    for (auto _ : state) {
        // Each iteration judges the next block of the recording, so the timing covers the speech
        // as it runs rather than one block repeated.
        if (ql_voice_process(voice, samples.data() + 512 * index, 512, &probability) != 0) {
            state.SkipWithError("ql_voice_process failed");
            break;
        }
        benchmark::DoNotOptimize(probability);
        // After the last block the walk wraps to the first and the detector is reset before
        // replaying from the start.
        if (++index == blocks) {
            index = 0;
            ql_voice_reset(voice);
        }
    }
    // kIsRate divides the iteration count by the measured time, giving blocks judged per second.
    state.counters["blocks_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    ql_voice_destroy(voice);
}
BENCHMARK(BM_QlVoiceProcess)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(5);

void BM_BareSessionRun(benchmark::State& state)
{
    const std::vector<float> samples = speechSamples();
    ql_voice* voice = createVoice();
    // Forty-one blocks are needed: forty to warm the stream state and the forty-first as the
    // measured input.
    if (voice == nullptr || samples.size() < 512 * 41) {
        state.SkipWithError("voice runtime, model or fixture missing");
        return;
    }
    // A stream state and an input from the middle of the speech, as the interface would build them.
    float probability = 0;
    // The warm-up advances the detector's context and recurrent state as a live stream would.
    for (size_t i = 0; i < 40; ++i)
        ql_voice_process(voice, samples.data() + 512 * i, 512, &probability);
    // The input is 576 values: the detector's context in the first 64, then the 512 new samples,
    // matching inputShape.
    std::vector<float> input(576);
    std::memcpy(input.data(), voice->context, sizeof voice->context);
    std::memcpy(input.data() + 64, samples.data() + 512 * 40, 512 * sizeof(float));
    // 256 values, matching stateShape 2 x 1 x 128.
    std::vector<float> recurrent(voice->state, voice->state + 256);
    int64_t sampleRate = 16000;

    const ort_function* api = voice->api;
    const auto createTensor = slot<ort_create_tensor_with_data_function>(api, ORT_SLOT_CREATE_TENSOR_WITH_DATA);
    const auto run = slot<ort_run_function>(api, ORT_SLOT_RUN);
    const auto releaseValue = slot<ort_release_value_function>(api, ORT_SLOT_RELEASE_VALUE);
    const auto releaseStatus = slot<ort_release_status_function>(api, ORT_SLOT_RELEASE_STATUS);
    const int64_t inputShape[] = { 1, 576 };
    const int64_t stateShape[] = { 2, 1, 128 };
    ort_value* inputs[3] = {};
    // The tensors are made once, outside the loop, and wrap the vectors above, which stay alive
    // until after the release below; each creation runs only if the previous one succeeded, so a
    // failed one leaves its slot null.
    ort_status* failure = createTensor(voice->memory_info, input.data(), 576 * sizeof(float), inputShape, 2, ORT_ELEMENT_FLOAT, &inputs[0]);
    if (failure == nullptr)
        failure = createTensor(voice->memory_info, recurrent.data(), 256 * sizeof(float), stateShape, 3, ORT_ELEMENT_FLOAT, &inputs[1]);
    if (failure == nullptr)
        failure = createTensor(voice->memory_info, &sampleRate, sizeof sampleRate, stateShape, 0, ORT_ELEMENT_INT64, &inputs[2]);
    const char* const inputNames[] = { "input", "state", "sr" };
    const char* const outputNames[] = { "output", "stateN" };

    for (auto _ : state) {
        // If any tensor creation failed, the loop ends before the first run.
        if (failure != nullptr)
            break;
        ort_value* outputs[2] = {};
        // The outputs are allocated by each run and released straight after it, so every iteration
        // pays for their allocation and release.
        failure = run(voice->session, nullptr, inputNames, inputs, 3, outputNames, 2, outputs);
        releaseValue(outputs[0]);
        releaseValue(outputs[1]);
    }
    if (failure != nullptr) {
        // The failure status is released before the benchmark is marked as failed.
        releaseStatus(failure);
        state.SkipWithError("session run failed");
    }
    state.counters["blocks_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Only tensors that were actually created are released.
    for (ort_value* value : inputs) {
        if (value != nullptr)
            releaseValue(value);
    }
    ql_voice_destroy(voice);
}
BENCHMARK(BM_BareSessionRun)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(5);

} // namespace
