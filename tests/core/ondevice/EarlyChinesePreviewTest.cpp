/*
 * Drives EarlyChinesePreview against scripted speech and translation engines. start runs
 * asynchronously through launch, which records when it finishes and any error; the three callbacks
 * passed to start record source phrases, Chinese targets and failure messages in order. A run is
 * refused, cancelled or started, and the scripted transcriber then pushes volatile or final
 * results or fails, while gates hold a translation open so that a cancel can arrive before its
 * result. Each run advances a generation, so results and failures from an earlier run, or from a
 * cancelled one, are dropped.
 */
#include "core/ondevice/EarlyChinesePreview.h"
#include "core/ondevice/PreviewError.h"
#include "core/ondevice/UnavailableOnDeviceSpeech.h"
#include "support/core/EventLoop.h"
#include "support/ondevice/ScriptedOnDeviceEngine.h"

#include <gtest/gtest.h>

namespace sonvela {
namespace {

using test::launch;
using test::runUntil;

// One vector per callback of start, each holding that callback's texts in the order they arrived.
struct Recorded {
    std::vector<QString> sources;
    std::vector<QString> targets;
    std::vector<QString> failures;
};

class EarlyChinesePreviewTest : public ::testing::Test {
protected:
    std::shared_ptr<test::ScriptedSpeechEngine> speech = std::make_shared<test::ScriptedSpeechEngine>();
    std::shared_ptr<test::ScriptedTranslationEngine> translation = std::make_shared<test::ScriptedTranslationEngine>();
    // Built from speech and translation, which must stay declared above it, because members are
    // initialised in declaration order.
    EarlyChinesePreview preview { speech, translation };
    Recorded recorded;

    std::shared_ptr<test::TaskOutcome> start(SourceLanguage language = SourceLanguage::english)
    {
        // The callbacks are passed in the order source, target, failure; each one appends to the
        // matching vector in recorded.
        return launch(preview.start(
            language, [this](QString text) { recorded.sources.push_back(text); },
            [this](QString text) { recorded.targets.push_back(text); },
            [this](QString text) { recorded.failures.push_back(text); }));
    }

    // Starts an English run and waits until audio is accepted.
    std::shared_ptr<test::ScriptedTranscriber> startRunning()
    {
        auto outcome = start();
        EXPECT_TRUE(runUntil([&] { return outcome->finished; }));
        EXPECT_FALSE(outcome->error);
        EXPECT_TRUE(preview.isRunning());
        // An English run uses the en-US transcriber; a null pointer here means no transcriber was
        // made for that locale.
        return speech->transcriber(QStringLiteral("en-US"));
    }
};

// Yields the kind only when the exception is a PreviewError; a null pointer or any other exception
// gives nullopt, so a case expecting nullopt checks that an engine's own error passed through
// without being wrapped.
std::optional<PreviewError::Kind> previewErrorKind(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const PreviewError& failure) {
        return failure.kind();
    } catch (...) {
    }
    return std::nullopt;
}

TEST_F(EarlyChinesePreviewTest, StartRefusalsCarryTheirMessagesAndLeaveThePreviewIdle)
{
    struct Case {
        const char* name;
        SourceLanguage language;
        std::function<void(test::ScriptedSpeechEngine&, test::ScriptedTranslationEngine&)> arrange;
        std::optional<PreviewError::Kind> kind;
        QString message;
    };
    const QString unsupported = QStringLiteral("本机不支持此语言的早期字幕预览");
    // The four format cases show that only 16000 Hz, one channel with the third field true is
    // accepted, since changing the rate, the channel count or that field is refused. Warm-up for
    // Japanese is the request こんにちは。, so failing that text fails start.
    const std::vector<Case> cases = {
        { "automatic language", SourceLanguage::automatic, {}, PreviewError::Kind::unsupported, unsupported },
        { "Chinese", SourceLanguage::chinese, {}, PreviewError::Kind::unsupported, unsupported },
        { "no transcriber", SourceLanguage::english, [](auto& s, auto&) { s.available = false; },
            PreviewError::Kind::unsupported, unsupported },
        { "no equivalent locale", SourceLanguage::japanese,
            [](auto& s, auto&) { s.unsupportedLocales.insert(QStringLiteral("ja-JP")); }, PreviewError::Kind::unsupported,
            unsupported },
        { "speech model missing", SourceLanguage::korean, [](auto& s, auto&) { s.modelsInstalled = false; },
            PreviewError::Kind::speechAssetMissing, QStringLiteral("本机语音资源尚未安装") },
        { "translation missing", SourceLanguage::english, [](auto&, auto& t) { t.installed = false; },
            PreviewError::Kind::translationAssetMissing, QStringLiteral("本机翻译资源尚未安装") },
        { "no analyzer format", SourceLanguage::english, [](auto& s, auto&) { s.format.reset(); },
            PreviewError::Kind::audioFormat, QStringLiteral("本机语音模型不支持当前音频格式") },
        { "48 kHz", SourceLanguage::english, [](auto& s, auto&) { s.format = SpeechAudioFormat { 48000.0, 1, true }; },
            PreviewError::Kind::audioFormat, QStringLiteral("本机语音模型不支持当前音频格式") },
        { "stereo", SourceLanguage::english, [](auto& s, auto&) { s.format = SpeechAudioFormat { 16000.0, 2, true }; },
            PreviewError::Kind::audioFormat, QStringLiteral("本机语音模型不支持当前音频格式") },
        { "float samples", SourceLanguage::english,
            [](auto& s, auto&) { s.format = SpeechAudioFormat { 16000.0, 1, false }; }, PreviewError::Kind::audioFormat,
            QStringLiteral("本机语音模型不支持当前音频格式") },
        { "preparation fails", SourceLanguage::english,
            [](auto&, auto& t) { t.prepareError = QStringLiteral("prepare failed"); }, std::nullopt,
            QStringLiteral("prepare failed") },
        { "warm-up fails", SourceLanguage::japanese,
            [](auto&, auto& t) { t.translationErrors.insert(QStringLiteral("こんにちは。"), QStringLiteral("warm-up failed")); },
            std::nullopt, QStringLiteral("warm-up failed") },
        { "analyzer fails", SourceLanguage::english,
            [](auto& s, auto&) { s.analyzerStartError = QStringLiteral("analyzer failed"); }, std::nullopt,
            QStringLiteral("analyzer failed") },
    };
    // Fresh engines and a fresh preview per case keep each arrangement from leaking into the next
    // case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto speechEngine = std::make_shared<test::ScriptedSpeechEngine>();
        auto translationEngine = std::make_shared<test::ScriptedTranslationEngine>();
        if (c.arrange)
            c.arrange(*speechEngine, *translationEngine);
        EarlyChinesePreview subject(speechEngine, translationEngine);
        auto outcome = launch(subject.start(c.language, [](QString) {}, [](QString) {}, [](QString) {}));
        ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(previewErrorKind(outcome->error), c.kind);
        EXPECT_EQ(onDeviceErrorDescription(outcome->error), c.message);
        // Even a refused start advances the generation, so at least one run has been counted.
        EXPECT_GE(subject.generation(), 1);
        EXPECT_FALSE(subject.isRunning());
        // Audio offered after a refusal must reach no analyzer, which also covers analyzers that
        // were created before start failed.
        subject.appendAudio(QByteArray(640, '\1'));
        for (const auto& analyzer : speechEngine->analyzers)
            EXPECT_TRUE(analyzer->buffers.empty());
    }
}

TEST_F(EarlyChinesePreviewTest, TakesTheFirstVolatilePhraseOfTwoCharactersAndTranslatesItOnce)
{
    // The answer is padded with spaces and a newline, so the target expected below shows that the
    // translation is trimmed before it is reported.
    translation->translations.insert(QStringLiteral("Hi there"), QStringLiteral("  你好 \n"));
    auto transcriber = startRunning();
    ASSERT_TRUE(transcriber);
    EXPECT_EQ(transcriber->attribute(), SpeechTranscriber::Attribute::audioTimeRange);
    // The warm-up text went first, to the pair English -> Simplified Chinese.
    ASSERT_EQ(translation->requests.size(), 1u);
    EXPECT_EQ(translation->requests[0], QStringLiteral("Hello."));
    EXPECT_EQ(translation->pairs.front(), std::make_pair(QStringLiteral("en"), QStringLiteral("zh-Hans")));

    // A final result is never taken, and " H " trims to a single character, too short; the trimmed
    // "Hi there" is the first phrase with two characters, and the later, longer phrase is not
    // taken.
    transcriber->pushFinal(QStringLiteral("A final result"), { 0.9 });
    transcriber->pushVolatile(QStringLiteral(" H "));
    transcriber->pushVolatile(QStringLiteral("\nHi there  "));
    transcriber->pushVolatile(QStringLiteral("Hi there, friend"));
    ASSERT_TRUE(runUntil([&] { return !recorded.targets.empty(); }));
    // A short extra run gives any second translation or callback time to show up before the counts
    // are checked.
    test::runFor(50);
    EXPECT_EQ(recorded.sources, std::vector<QString> { QStringLiteral("Hi there") });
    EXPECT_EQ(recorded.targets, std::vector<QString> { QStringLiteral("你好") });
    EXPECT_TRUE(recorded.failures.empty());
    // Two requests means the warm-up plus exactly one phrase.
    EXPECT_EQ(translation->requests.size(), 2u);
}

TEST_F(EarlyChinesePreviewTest, AudioGoesInUnchangedInWholeFramesOnlyWhileRunning)
{
    // Audio offered before start is dropped, so the analyzer's first buffer is the one built from
    // the three-byte chunk.
    preview.appendAudio(QByteArray(64, '\2')); // idle: dropped
    auto transcriber = startRunning();
    ASSERT_EQ(speech->analyzers.size(), 1u);
    auto analyzer = speech->analyzers.front();
    preview.appendAudio(QByteArray());
    preview.appendAudio(QByteArray(1, '\3'));
    preview.appendAudio(QByteArray("\x01\x02\x03", 3));
    preview.appendAudio(QByteArray(640, '\4'));
    // An empty chunk and a one-byte chunk give nothing; three bytes give their first two. The
    // dropped byte is not carried over, since the 640-byte chunk arrives unchanged and the first
    // buffer is not joined to it.
    ASSERT_EQ(analyzer->buffers.size(), 2u);
    EXPECT_EQ(analyzer->buffers[0], QByteArray("\x01\x02", 2));
    EXPECT_EQ(analyzer->buffers[1], QByteArray(640, '\4'));

    // cancel finishes the analyzer's input at once, while the analyzer's own cancel is only seen
    // later on the event loop.
    preview.cancel();
    EXPECT_TRUE(analyzer->inputFinished);
    preview.appendAudio(QByteArray(640, '\5'));
    EXPECT_EQ(analyzer->buffers.size(), 2u);
    EXPECT_TRUE(runUntil([&] { return analyzer->cancelCount == 1; }));
}

TEST_F(EarlyChinesePreviewTest, AnEmptyTranslationCallsNothingAndLaterResultsAreNotTaken)
{
    translation->translations.insert(QStringLiteral("こんにちは世界"), QStringLiteral(" \n "));
    auto outcome = start(SourceLanguage::japanese);
    ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
    auto transcriber = speech->transcriber(QStringLiteral("ja-JP"));
    transcriber->pushVolatile(QStringLiteral("こんにちは世界"));
    // The second request is the phrase itself, after the warm-up; its answer is only white space.
    ASSERT_TRUE(runUntil([&] { return translation->requests.size() == 2; }));
    transcriber->pushVolatile(QStringLiteral("もう一度"));
    test::runFor(50);
    // The source was still reported, but an empty translation calls neither onTarget nor
    // onFailure, and the later phrase is not taken because a run takes only one source.
    EXPECT_EQ(recorded.sources.size(), 1u);
    EXPECT_TRUE(recorded.targets.empty());
    EXPECT_TRUE(recorded.failures.empty());
}

TEST_F(EarlyChinesePreviewTest, CancelWhileTranslatingTheGatedPhraseIgnoresItsResult)
{
    auto gate = std::make_shared<test::Gate>();
    translation->translationGates.insert(QStringLiteral("Good morning"), gate);
    auto transcriber = startRunning();
    transcriber->pushVolatile(QStringLiteral("Good morning"));
    ASSERT_TRUE(runUntil([&] { return recorded.sources.size() == 1; }));
    preview.cancel();
    // The gate releases the held translation only after cancel, so its result arrives for a run
    // that has already ended.
    gate->open();
    test::runFor(50);
    EXPECT_TRUE(recorded.targets.empty());
    EXPECT_TRUE(recorded.failures.empty());
}

TEST_F(EarlyChinesePreviewTest, CancelDuringTheWarmUpEndsStartQuietlyWithNothingStarted)
{
    auto gate = std::make_shared<test::Gate>();
    // Holding the warm-up translation keeps start waiting, so cancel lands between the warm-up and
    // the start of the analyzer.
    translation->translationGates.insert(QStringLiteral("Hello."), gate);
    auto outcome = start();
    ASSERT_TRUE(runUntil([&] { return translation->requests.size() == 1; }));
    preview.cancel();
    gate->open();
    // A cancelled start finishes without an error and leaves no analyzer behind.
    ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
    EXPECT_FALSE(outcome->error);
    EXPECT_FALSE(preview.isRunning());
    EXPECT_TRUE(speech->analyzers.empty());
}

TEST_F(EarlyChinesePreviewTest, StreamAndTranslationFailuresReachOnFailureOnlyForTheCurrentRun)
{
    {
        auto transcriber = startRunning();
        transcriber->fail(QStringLiteral("recogniser stopped"));
        ASSERT_TRUE(runUntil([&] { return recorded.failures.size() == 1; }));
        EXPECT_EQ(recorded.failures[0], QStringLiteral("recogniser stopped"));
    }
    {
        translation->translationErrors.insert(QStringLiteral("Again please"), QStringLiteral("translation failed"));
        auto transcriber = startRunning();
        transcriber->pushVolatile(QStringLiteral("Again please"));
        ASSERT_TRUE(runUntil([&] { return recorded.failures.size() == 2; }));
        EXPECT_EQ(recorded.failures[1], QStringLiteral("translation failed"));
    }
    {
        auto transcriber = startRunning();
        preview.cancel();
        // The failure comes after cancel has ended the run, so it must not reach onFailure and the
        // count stays at two.
        transcriber->fail(QStringLiteral("late failure"));
        test::runFor(50);
        EXPECT_EQ(recorded.failures.size(), 2u);
    }
}

TEST_F(EarlyChinesePreviewTest, CancelOnANewPreviewOnlyAdvancesTheGeneration)
{
    // Cancelling a preview that never started moves the generation from its start value up to 1
    // and changes nothing else.
    preview.cancel();
    EXPECT_EQ(preview.generation(), 1);
    EXPECT_FALSE(preview.isRunning());
    EXPECT_FALSE(preview.didSelectFirstSource());
}

TEST(EarlyChinesePreviewOnThisDesktop, TheUnavailableEnginesRefuseEveryLanguage)
{
    // Each language is refused as unsupported, even those that the scripted engines can accept.
    EarlyChinesePreview preview(std::make_shared<UnavailableOnDeviceSpeech>(), std::make_shared<UnavailableOnDeviceTranslation>());
    for (SourceLanguage language : { SourceLanguage::english, SourceLanguage::japanese, SourceLanguage::korean }) {
        auto outcome = launch(preview.start(language, [](QString) {}, [](QString) {}, [](QString) {}));
        ASSERT_TRUE(test::runUntil([&] { return outcome->finished; }));
        EXPECT_EQ(previewErrorKind(outcome->error), PreviewError::Kind::unsupported);
    }
}

} // namespace
} // namespace sonvela
