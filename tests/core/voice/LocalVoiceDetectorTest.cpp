// The detector wrapper over the C voice interface, with the real runtime and model.
#include "core/voice/LocalVoiceDetector.h"
#include "core/voice/LocalVoiceError.h"
#include "support/core/VoiceTestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// Runs the action and returns the kind carried by the LocalVoiceError it throws; exceptions of any
// other type are not caught here and leave the test.
LocalVoiceError::Kind failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const LocalVoiceError& error) {
        return error.kind();
    }
    // ADD_FAILURE marks the test failed but does not return, so a kind must still be returned; a
    // caller expecting invalidAudio then passes its own check while the test stays failed.
    ADD_FAILURE() << "no LocalVoiceError thrown";
    return LocalVoiceError::Kind::invalidAudio;
}

std::span<const float> block(const std::vector<float>& samples, size_t index)
{
    // Gives the index-th 512-sample block, so samples must hold at least 512 * (index + 1) values;
    // index 11, for example, covers samples 5632 to 6143.
    return std::span<const float>(samples).subspan(512 * index, 512);
}

} // namespace

TEST(LocalVoiceDetector, BundledLocationsFollowTheExecutable)
{
    // Tests run from <build>/bin like the application from <prefix>/bin.
    const QUrl runtime = LocalVoiceDetector::bundledRuntimeURL();
    const QUrl model = LocalVoiceDetector::bundledModelURL();
    ASSERT_TRUE(runtime.isLocalFile());
    ASSERT_TRUE(model.isLocalFile());
    EXPECT_TRUE(QFileInfo(runtime.toLocalFile()).isAbsolute());
    // canonicalFilePath resolves links but is empty for a missing file, so two missing files would
    // compare equal here; the check below rules that out.
    EXPECT_EQ(QFileInfo(runtime.toLocalFile()).canonicalFilePath(), QFileInfo(bundledRuntimePath()).canonicalFilePath());
    EXPECT_EQ(QFileInfo(model.toLocalFile()).canonicalFilePath(), QFileInfo(bundledModelPath()).canonicalFilePath());
    EXPECT_FALSE(QFileInfo(runtime.toLocalFile()).canonicalFilePath().isEmpty());

    LocalVoiceDetector detector(runtime, model);
    // 512 zeros is exactly one block of the length the detector accepts, and silence must score
    // under 0.5.
    const std::vector<float> silence(512, 0.0f);
    const float probability = detector.probability(silence);
    EXPECT_GE(probability, 0.0f);
    EXPECT_LT(probability, 0.5f);
}

TEST(LocalVoiceDetector, UnloadableFilesAreUnavailable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = dir.filePath(QStringLiteral("model.onnx"));
    ASSERT_TRUE(writeFile(text, "plain text\n"));
    const QUrl runtime = QUrl::fromLocalFile(bundledRuntimePath());
    const QUrl model = QUrl::fromLocalFile(bundledModelPath());

    // Each case breaks either the runtime or the model in a different way, and every one must
    // surface as unavailable.
    const struct {
        const char* what;
        QUrl runtime;
        QUrl model;
    } cases[] = {
        { "model that is not a model", runtime, QUrl::fromLocalFile(text) },
        { "model that does not exist", runtime, QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.onnx"))) },
        { "text file as the runtime", QUrl::fromLocalFile(text), model },
        { "empty runtime URL", QUrl(), model },
        { "runtime URL that is not a file", QUrl(QStringLiteral("https://example.com/libonnxruntime.so.1")), model },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The detector is built inside the lambda so that a throw from its constructor reaches
        // failureOf.
        EXPECT_EQ(failureOf([&] { LocalVoiceDetector detector(c.runtime, c.model); }), LocalVoiceError::Kind::unavailable);
    }
    EXPECT_EQ(LocalVoiceError::unavailable(), LocalVoiceError::unavailable());
    EXPECT_FALSE(LocalVoiceError::unavailable() == LocalVoiceError::invalidAudio());
}

TEST(LocalVoiceDetector, BlocksThatCannotBeJudgedLeaveTheStreamAlone)
{
    const std::vector<float> speech = samplesOfPcm(speechFixturePcm(QStringLiteral("speech-ja")));
    const QUrl runtime = QUrl::fromLocalFile(bundledRuntimePath());
    const QUrl model = QUrl::fromLocalFile(bundledModelPath());
    LocalVoiceDetector reference(runtime, model);
    LocalVoiceDetector detector(runtime, model);

    std::vector<float> withNaN(block(speech, 11).begin(), block(speech, 11).end());
    withNaN[100] = std::numeric_limits<float>::quiet_NaN();
    // 511 and 513 samples sit one on each side of the 512-sample block length.
    const std::vector<float> tooShort(speech.begin(), speech.begin() + 511);
    const std::vector<float> tooLong(speech.begin(), speech.begin() + 513);

    // The reference sees only the valid blocks 10 to 21; the detector sees the same blocks with
    // four rejected calls before each one. Exact float equality then shows that a rejected call
    // leaves the stream state untouched.
    for (size_t i = 0; i < 12; ++i) {
        const float expected = reference.probability(block(speech, 10 + i));
        EXPECT_EQ(failureOf([&] { detector.probability(tooShort); }), LocalVoiceError::Kind::invalidAudio);
        EXPECT_EQ(failureOf([&] { detector.probability(tooLong); }), LocalVoiceError::Kind::invalidAudio);
        EXPECT_EQ(failureOf([&] { detector.probability(std::span<const float>()); }), LocalVoiceError::Kind::invalidAudio);
        EXPECT_EQ(failureOf([&] { detector.probability(withNaN); }), LocalVoiceError::Kind::invalidAudio);
        EXPECT_EQ(detector.probability(block(speech, 10 + i)), expected) << "block " << i;
    }

    // reset() starts a new stream: the same blocks again give the same answers as the first time.
    detector.reset();
    // A newly built detector gives the answers a stream should give from its start, which the
    // reset detector must match.
    LocalVoiceDetector fresh(runtime, model);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(detector.probability(block(speech, 10 + i)), fresh.probability(block(speech, 10 + i)));
}
