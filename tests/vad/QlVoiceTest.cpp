// The C voice interface against the real ONNX Runtime: loading, argument checks, the stream it keeps
// between blocks (state and context) and failures of the runtime.
#include "support/core/VoiceTestSupport.h"
#include "vad/ql_voice.h"
#include "vad/ql_voice_handle.h"

#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

using namespace sonvela::test;

namespace {

// Lets each Handle call ql_voice_destroy when it goes out of scope, so a handle is released even
// when a failed ASSERT returns early from a test.
struct HandleDeleter {
    void operator()(ql_voice* voice) const { ql_voice_destroy(voice); }
};
using Handle = std::unique_ptr<ql_voice, HandleDeleter>;

// Paths go through QFile::encodeName so the C interface receives the file system's byte form. The
// status starts at -1 so that a call that never writes it fails the check. The check expects 0
// with a handle and 1 without one.
Handle create(const QString& runtime, const QString& model)
{
    int32_t status = -1;
    Handle voice(ql_voice_create(QFile::encodeName(runtime).constData(), QFile::encodeName(model).constData(), &status));
    EXPECT_EQ(status, voice ? 0 : 1);
    return voice;
}

// Uses the runtime and model that ship with the program, which is the only pairing every test
// expects to load.
Handle createSilero()
{
    return create(bundledRuntimePath(), bundledModelPath());
}

// Blocks of the English speech fixture, from the middle of a word onwards.
std::vector<float> speechSamples()
{
    return samplesOfPcm(speechFixturePcm(QStringLiteral("speech-en")));
}

// Points at the start of the index-th 512-sample block, so index 20 starts at sample 10240.
// Nothing checks bounds, so the caller must keep 512 × (index + 1) within the vector's size.
const float* block(const std::vector<float>& samples, size_t index)
{
    return samples.data() + 512 * index;
}

// Holds a copy of the two arrays the handle carries from block to block. The defaulted == compares
// them element by element, so a value-initialised Stream {} stands for the all-zero stream of a
// fresh handle.
struct Stream {
    std::array<float, 256> state;
    std::array<float, 64> context;
    bool operator==(const Stream&) const = default;
};

// Reads the handle's fields directly through ql_voice_handle.h. This relies on voice->state
// holding 256 floats and voice->context 64 floats, the sizes of the arrays here; a larger field
// would overrun them.
Stream streamOf(const ql_voice* voice)
{
    Stream stream {};
    std::memcpy(stream.state.data(), voice->state, sizeof voice->state);
    std::memcpy(stream.context.data(), voice->context, sizeof voice->context);
    return stream;
}

// True only when every state and context element is zero, which is what creation and reset
// produce.
bool isZero(const Stream& stream)
{
    return stream == Stream {};
}

// The path of the C library, a real shared library that has no "OrtGetApiBase".
QString foreignLibraryPath()
{
    // dlsym with RTLD_DEFAULT finds getpid in any library already loaded, and dladdr names the
    // file that contains it. An empty string comes back when either lookup fails, and the caller
    // asserts against that.
    void* symbol = dlsym(RTLD_DEFAULT, "getpid");
    Dl_info info {};
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr)
        return {};
    return QFile::decodeName(info.dli_fname);
}

} // namespace

TEST(QlVoice, CreatesWithTheBundledRuntimeAndModel)
{
    Handle voice = createSilero();
    ASSERT_TRUE(voice);
    // A handle that has processed nothing must start from the zero stream that reset also
    // restores.
    EXPECT_TRUE(isZero(streamOf(voice.get())));

    // The status is optional.
    Handle second(ql_voice_create(QFile::encodeName(bundledRuntimePath()).constData(),
                                  QFile::encodeName(bundledModelPath()).constData(), nullptr));
    EXPECT_TRUE(second);
}

// Each file made here fails in a different place: reading the library, finding its entry symbol,
// or parsing the model.
TEST(QlVoice, CreationFailsForWhatCannotBeLoaded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(writeFile(text, "not a library and not a model\n"));
    const QString empty = dir.filePath(QStringLiteral("empty.onnx"));
    ASSERT_TRUE(writeFile(empty, {}));
    const QString truncated = dir.filePath(QStringLiteral("truncated.onnx"));
    QFile model(bundledModelPath());
    ASSERT_TRUE(model.open(QIODevice::ReadOnly));
    // The first 4096 bytes of the real model make a file that begins correctly but cannot be
    // parsed as a whole.
    ASSERT_TRUE(writeFile(truncated, model.read(4096)));
    const QString foreign = foreignLibraryPath();
    ASSERT_FALSE(foreign.isEmpty());

    const struct {
        const char* what;
        QString runtime;
        QString model;
    } cases[] = {
        { "text file as the library", text, bundledModelPath() },
        { "library without the entry symbol", foreign, bundledModelPath() },
        { "missing library", dir.filePath(QStringLiteral("libmissing.so")), bundledModelPath() },
        { "text file as the model", bundledRuntimePath(), text },
        { "empty model", bundledRuntimePath(), empty },
        { "truncated model", bundledRuntimePath(), truncated },
        { "missing model", bundledRuntimePath(), dir.filePath(QStringLiteral("missing.onnx")) },
    };
    // Each case is tried with a status pointer and again without one. The status is preset to 0 so
    // that the 1 written on failure is visible.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t status = 0;
        EXPECT_EQ(ql_voice_create(QFile::encodeName(c.runtime).constData(), QFile::encodeName(c.model).constData(), &status), nullptr);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(ql_voice_create(QFile::encodeName(c.runtime).constData(), QFile::encodeName(c.model).constData(), nullptr), nullptr);
    }

    const QByteArray runtime = QFile::encodeName(bundledRuntimePath());
    const QByteArray modelPath = QFile::encodeName(bundledModelPath());
    int32_t status = 0;
    // A null path for either file is refused in the same way as an unloadable one.
    EXPECT_EQ(ql_voice_create(nullptr, modelPath.constData(), &status), nullptr);
    EXPECT_EQ(status, 1);
    status = 0;
    EXPECT_EQ(ql_voice_create(runtime.constData(), nullptr, &status), nullptr);
    EXPECT_EQ(status, 1);
}

TEST(QlVoice, NullHandlesAreAccepted)
{
    ql_voice_destroy(nullptr);
    ql_voice_reset(nullptr);
    float probability = 0.25f;
    const std::vector<float> samples(512, 0.0f);
    // A null handle gives status 1 and leaves the probability at its preset 0.25.
    EXPECT_EQ(ql_voice_process(nullptr, samples.data(), samples.size(), &probability), 1);
    EXPECT_EQ(probability, 0.25f);
}

TEST(QlVoice, InvalidArgumentsLeaveProbabilityAndStreamUntouched)
{
    Handle voice = createSilero();
    ASSERT_TRUE(voice);
    const std::vector<float> speech = speechSamples();
    float probability = -1;
    // Block 20 is processed first so the stream is non-zero; only then could a wrongful reset be
    // told apart from an untouched stream.
    ASSERT_EQ(ql_voice_process(voice.get(), block(speech, 20), 512, &probability), 0);
    const Stream before = streamOf(voice.get());
    ASSERT_FALSE(isZero(before));

    const std::vector<float> tooLong(513, 0.1f);
    const struct {
        const char* what;
        const float* samples;
        size_t count;
        bool withProbability;
    } cases[] = {
        { "511 samples", block(speech, 21), 511, true },
        { "513 samples", tooLong.data(), 513, true },
        { "no samples", block(speech, 21), 0, true },
        { "null samples", nullptr, 512, true },
        { "null probability", block(speech, 21), 512, false },
    };
    // The result is preset to 0.75 to catch any write. In the null-probability case it is never
    // passed, so only the status and the stream are really checked there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        float result = 0.75f;
        EXPECT_EQ(ql_voice_process(voice.get(), c.samples, c.count, c.withProbability ? &result : nullptr), 1);
        EXPECT_EQ(result, 0.75f);
        EXPECT_TRUE(streamOf(voice.get()) == before);
    }
}

TEST(QlVoice, NonFiniteSampleLeavesTheStreamToContinue)
{
    const std::vector<float> speech = speechSamples();
    Handle reference = createSilero();
    ASSERT_TRUE(reference);
    float first = -1;
    float expected = -1;
    // The reference handle sees blocks 30 and 31 with nothing in between. Its second answer is
    // what each damaged stream must give once it resumes.
    ASSERT_EQ(ql_voice_process(reference.get(), block(speech, 30), 512, &first), 0);
    ASSERT_EQ(ql_voice_process(reference.get(), block(speech, 31), 512, &expected), 0);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const struct {
        size_t index;
        float value;
    } cases[] = { { 0, nan }, { 511, nan }, { 200, infinity }, { 300, -infinity } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        Handle voice = createSilero();
        ASSERT_TRUE(voice);
        float probability = -1;
        ASSERT_EQ(ql_voice_process(voice.get(), block(speech, 30), 512, &probability), 0);
        const Stream before = streamOf(voice.get());

        // Copies block 31 and breaks one sample. The indices cover the first sample, the last, and
        // two inner ones, with NaN and both infinities.
        std::vector<float> bad(block(speech, 31), block(speech, 32));
        bad[c.index] = c.value;
        float untouched = 0.5f;
        EXPECT_EQ(ql_voice_process(voice.get(), bad.data(), bad.size(), &untouched), 1);
        EXPECT_EQ(untouched, 0.5f);
        EXPECT_TRUE(streamOf(voice.get()) == before);

        // The next valid block continues the stream as though the bad one never came.
        ASSERT_EQ(ql_voice_process(voice.get(), block(speech, 31), 512, &probability), 0);
        // Exact float equality holds because the rejected block left the stream just as the
        // reference had it after block 30.
        EXPECT_EQ(probability, expected);
    }
}

TEST(QlVoice, ResetJudgesTheNextBlockLikeAFreshHandle)
{
    const std::vector<float> speech = speechSamples();
    Handle used = createSilero();
    ASSERT_TRUE(used);
    float probability = -1;
    // Thirty blocks of speech build up a stream that is clearly non-zero before the reset.
    for (size_t i = 10; i < 40; ++i)
        ASSERT_EQ(ql_voice_process(used.get(), block(speech, i), 512, &probability), 0);
    ql_voice_reset(used.get());
    EXPECT_TRUE(isZero(streamOf(used.get())));

    Handle fresh = createSilero();
    ASSERT_TRUE(fresh);
    // Twenty more blocks must give bit-identical answers from both handles, so after a reset
    // nothing of the old stream affects later results.
    for (size_t i = 50; i < 70; ++i) {
        float afterReset = -1;
        float fromFresh = -2;
        ASSERT_EQ(ql_voice_process(used.get(), block(speech, i), 512, &afterReset), 0);
        ASSERT_EQ(ql_voice_process(fresh.get(), block(speech, i), 512, &fromFresh), 0);
        EXPECT_EQ(afterReset, fromFresh) << "block " << i;
    }
    EXPECT_TRUE(streamOf(used.get()) == streamOf(fresh.get()));
}

TEST(QlVoice, ConsecutiveBlocksCarryTheLastSixtyFourSamples)
{
    // A model that answers with one element of its input shows exactly what the runtime was given.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<float> first(512);
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<float>(i) / 1024.0f; // 0 .. 0.499
    std::vector<float> second(512, 0.0f);
    second[0] = 0.125f;

    // The scripted model answers with the chosen element of its input, which is the 64 context
    // samples followed by the 512 new ones. Index 0 is therefore first[448] (512 − 64) after one
    // block, and index 64 is always the first new sample.
    const struct {
        int index;
        float afterFirst; // answer for the second block
    } cases[] = {
        { 0, first[448] }, // first context sample
        { 63, first[511] }, // last context sample
        { 64, second[0] }, // first new sample
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const QString path = dir.filePath(QStringLiteral("scripted-%1.onnx").arg(c.index));
        ASSERT_TRUE(writeFile(path, scriptedVoiceModel(c.index)));
        Handle voice = create(bundledRuntimePath(), path);
        ASSERT_TRUE(voice);
        float probability = -1;
        ASSERT_EQ(ql_voice_process(voice.get(), first.data(), first.size(), &probability), 0);
        // Before any block the context is zero, so indices 0 and 63 read 0; index 64 reads
        // first[0].
        EXPECT_EQ(probability, c.index == 64 ? first[0] : 0.0f); // the first block follows zero context
        // After a block the context holds that block's last 64 samples, 448 to 511.
        EXPECT_EQ(0, std::memcmp(voice->context, first.data() + 448, sizeof voice->context));
        ASSERT_EQ(ql_voice_process(voice.get(), second.data(), second.size(), &probability), 0);
        EXPECT_EQ(probability, c.afterFirst);

        // After a reset the context is zero again.
        ql_voice_reset(voice.get());
        ASSERT_EQ(ql_voice_process(voice.get(), second.data(), second.size(), &probability), 0);
        // Reset zeroes the context, so the second block now reads zeros where it read
        // first[448..511] before.
        EXPECT_EQ(probability, c.index == 64 ? second[0] : 0.0f);
    }

    // With the real model both halves of the stream matter: the same block judged with only the
    // state, or only the context, of the stream so far gives other answers.
    const std::vector<float> speech = speechSamples();
    Handle voice = createSilero();
    Handle withoutContext = createSilero();
    Handle withoutState = createSilero();
    ASSERT_TRUE(voice && withoutContext && withoutState);
    float probability = -1;
    for (size_t i = 40; i < 45; ++i)
        ASSERT_EQ(ql_voice_process(voice.get(), block(speech, i), 512, &probability), 0);
    // After blocks 40 to 44 the context is the last 64 samples of block 44, as in the scripted
    // runs.
    EXPECT_EQ(0, std::memcmp(voice->context, block(speech, 44) + 448, sizeof voice->context));
    // withoutContext gets the real state but a zero context, and withoutState the real context but
    // a zero state. Each differing answer below shows that the half left at zero matters.
    std::memcpy(withoutContext->state, voice->state, sizeof voice->state);
    std::memcpy(withoutState->context, voice->context, sizeof voice->context);
    float whole = -1;
    float stateOnly = -1;
    float contextOnly = -1;
    ASSERT_EQ(ql_voice_process(voice.get(), block(speech, 45), 512, &whole), 0);
    ASSERT_EQ(ql_voice_process(withoutContext.get(), block(speech, 45), 512, &stateOnly), 0);
    ASSERT_EQ(ql_voice_process(withoutState.get(), block(speech, 45), 512, &contextOnly), 0);
    EXPECT_NE(whole, stateOnly);
    EXPECT_NE(whole, contextOnly);
}

TEST(QlVoice, RuntimeFailureStartsAFreshStream)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString scripted = dir.filePath(QStringLiteral("scripted.onnx"));
    ASSERT_TRUE(writeFile(scripted, scriptedVoiceModel(64)));
    const QString oversized = dir.filePath(QStringLiteral("oversized.onnx"));
    // The oversized variant produces a next state of 576 elements, while the handle's state holds
    // 256.
    ASSERT_TRUE(writeFile(oversized, scriptedVoiceModel(64, true)));

    const struct {
        const char* what;
        QString model;
        // With index 64 the scripted model's answer is the block's first sample. Setting that
        // sample therefore sets the probability the runtime returns.
        float firstSample; // becomes the model's answer
    } cases[] = {
        { "probability above 1", scripted, 1.5f },
        { "negative probability", scripted, -0.25f },
        { "next state of 576 elements", oversized, 0.5f },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Handle voice = create(bundledRuntimePath(), c.model);
        ASSERT_TRUE(voice);
        std::vector<float> samples(512, 0.25f);
        samples[0] = 0.5f;
        float probability = -1;
        // A good block first makes the stream non-zero. The oversized model skips this step
        // because it fails on every block.
        if (c.model == scripted) {
            ASSERT_EQ(ql_voice_process(voice.get(), samples.data(), samples.size(), &probability), 0);
            ASSERT_FALSE(isZero(streamOf(voice.get())));
        }
        // Writing one state element makes the stream non-zero in every case, so the check that
        // failure zeroes it means something even for the oversized model.
        voice->state[7] = 0.5f; // state that a failure must clear

        samples[0] = c.firstSample;
        probability = 0.75f;
        // A probability outside 0 to 1, or a state of the wrong size, counts as failure: status 1,
        // the probability untouched and the whole stream zeroed.
        EXPECT_EQ(ql_voice_process(voice.get(), samples.data(), samples.size(), &probability), 1);
        EXPECT_EQ(probability, 0.75f);
        EXPECT_TRUE(isZero(streamOf(voice.get())));

        // The handle stays usable.
        if (c.model == scripted) {
            // An answer of 0.25 lies inside 0 to 1. The same handle succeeds again, so a failure
            // does not spoil it.
            samples[0] = 0.25f;
            EXPECT_EQ(ql_voice_process(voice.get(), samples.data(), samples.size(), &probability), 0);
            EXPECT_EQ(probability, 0.25f);
        }
    }
}
