/*
 * Tests how the detector picks a spoken language from on-device transcription, using a scripted
 * speech engine and a text language recognizer with a fixed answer. The fixture starts the
 * detector, records each candidate it reports and each error it reports, and drives the scripted
 * transcribers for en-US, ja-JP and ko-KR by pushing finals, failing them or ending them. Each
 * test waits for start to finish before it feeds results, because transcribers and analyzers only
 * exist once start has run. The error callback and the refusals from start are compared both as
 * descriptions and as typed DetectorError values.
 */
#include "core/ondevice/DetectorError.h"
#include "core/ondevice/LocalLanguageDetector.h"
#include "core/ondevice/UnavailableOnDeviceSpeech.h"
#include "support/core/EventLoop.h"
#include "support/ondevice/ScriptedOnDeviceEngine.h"

#include <gtest/gtest.h>

namespace sonvela {
namespace {

using test::launch;
using test::runUntil;

// Gives back the DetectorError held by the exception pointer. A null pointer, or an exception of
// any other type, gives nullopt, so a comparison against DetectorError values fails instead of
// throwing.
std::optional<DetectorError> detectorError(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const DetectorError& failure) {
        return failure;
    } catch (...) {
    }
    return std::nullopt;
}

// Has enough letters to pass the detector's letter count, unlike "hi there you" in the first
// table.
const QString kEnglish = QStringLiteral("the quick brown fox jumps");
const QString kJapanese = QStringLiteral("日本語の文章です");
// Japanese written only in kanji: without kana it must not count as Japanese.
const QString kKanjiOnly = QStringLiteral("日本語文章");
const QString kKorean = QStringLiteral("한국어입니다");

class LocalLanguageDetectorTest : public ::testing::Test {
protected:
    std::shared_ptr<test::ScriptedSpeechEngine> engine = std::make_shared<test::ScriptedSpeechEngine>();
    std::shared_ptr<test::FixedLanguageRecognizer> recognizer = std::make_shared<test::FixedLanguageRecognizer>();
    // Built over the fixture's engine and recognizer, so a test that calls startListening twice
    // runs a second session on the same detector.
    LocalLanguageDetector detector { engine, recognizer };
    std::vector<LocalLanguageCandidate> candidates;
    std::vector<QString> failures;
    std::vector<std::optional<DetectorError>> failureErrors;

    // Records each failure twice, as its description and as a typed error. The returned outcome
    // reports whether start itself failed, which is separate from these callbacks.
    std::shared_ptr<test::TaskOutcome> start()
    {
        return launch(detector.start([this](LocalLanguageCandidate candidate) { candidates.push_back(candidate); },
            [this](std::exception_ptr error) {
                failures.push_back(onDeviceErrorDescription(error));
                failureErrors.push_back(detectorError(error));
            }));
    }

    // Asserts within a void helper, so a failed start only ends this helper and the test goes on.
    void startListening()
    {
        auto outcome = start();
        ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
        ASSERT_FALSE(outcome->error) << onDeviceErrorDescription(outcome->error).toStdString();
        ASSERT_TRUE(detector.isListening());
    }

    // The engine hands out the transcriber for the locale, and after a restart that is the newest
    // session's.
    std::shared_ptr<test::ScriptedTranscriber> transcriber(const char* locale) { return engine->transcriber(QString::fromLatin1(locale)); }

    // Ends all three locales, which lets the detector decide; tests that leave one open see no
    // outcome.
    void endAll()
    {
        for (const char* locale : { "en-US", "ja-JP", "ko-KR" })
            transcriber(locale)->end();
    }
};

// The table gives the rules. Each final's confidences are averaged (0.8 and 0.9 give 0.85). The
// winner needs a lead of at least 0.08: 0.90 against 0.83 is refused and 0.88 against 0.80 passes.
// A winner at 0.79 is refused. The text must have enough letters, kana for Japanese, and the
// recognizer must name the same language.
TEST_F(LocalLanguageDetectorTest, DecidesForTheMostConfidentLanguageOnlyWhenClearlyAheadAndTheTextAgrees)
{
    struct Final {
        const char* locale;
        QString text;
        std::vector<std::optional<double>> confidences;
    };
    struct Case {
        const char* name;
        std::vector<Final> finals;
        QString recognized; // the recognizer's top code for the winner's text
        std::optional<QString> winner; // none: uncertain
        double confidence = 0;
    };
    const std::vector<Case> cases = {
        { "English alone, mean 0.85", { { "en-US", kEnglish, { 0.8, 0.9 } } }, "en", QStringLiteral("en"), 0.85 },
        { "English alone, too few letters", { { "en-US", QStringLiteral("hi there you"), { 0.85 } } }, "en", std::nullopt },
        { "Japanese 0.90, Korean 0.83", { { "ja-JP", kJapanese, { 0.9 } }, { "ko-KR", kKorean, { 0.83 } } }, "ja", std::nullopt },
        { "Japanese 0.90, Korean 0.80", { { "ja-JP", kJapanese, { 0.9 } }, { "ko-KR", kKorean, { 0.8 } } }, "ja",
            QStringLiteral("ja"), 0.9 },
        { "Japanese 0.88, Korean 0.80 (lead exactly 0.08)", { { "ja-JP", kJapanese, { 0.88 } }, { "ko-KR", kKorean, { 0.8 } } },
            "ja", QStringLiteral("ja"), 0.88 },
        { "Japanese without kana", { { "ja-JP", kKanjiOnly, { 0.9 } }, { "ko-KR", kKorean, { 0.8 } } }, "ja", std::nullopt },
        { "winner 0.79", { { "ko-KR", kKorean, { 0.79 } } }, "ko", std::nullopt },
        { "the text check names another language", { { "ko-KR", kKorean, { 0.95 } } }, "ja", std::nullopt },
        { "no final text at all", {}, "en", std::nullopt },
        { "finals without confidences add nothing",
            { { "en-US", kEnglish, {} }, { "ko-KR", kKorean, { std::nullopt } }, { "ko-KR", kKorean, { 0.9 } } }, "ko",
            QStringLiteral("ko"), 0.9 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto speech = std::make_shared<test::ScriptedSpeechEngine>();
        auto textRecognizer = std::make_shared<test::FixedLanguageRecognizer>();
        // The recognizer answers with one code at 0.95 whatever the text, so only the code decides
        // whether the text check passes.
        textRecognizer->answer = { { c.recognized, 0.95 } };
        LocalLanguageDetector subject(speech, textRecognizer);
        std::vector<LocalLanguageCandidate> got;
        std::vector<std::optional<DetectorError>> errors;
        auto outcome = launch(subject.start([&](LocalLanguageCandidate candidate) { got.push_back(candidate); },
            [&](std::exception_ptr error) { errors.push_back(detectorError(error)); }));
        ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
        // Finals are pushed only once start has finished, since the transcribers are made during
        // start.
        for (const Final& final : c.finals)
            speech->transcriber(QString::fromLatin1(final.locale))->pushFinal(final.text, final.confidences);
        for (const char* locale : { "en-US", "ja-JP", "ko-KR" })
            speech->transcriber(QString::fromLatin1(locale))->end();
        // Waits for the first outcome, then runs a little longer so that a second candidate or
        // error would be counted as well.
        ASSERT_TRUE(runUntil([&] { return got.size() + errors.size() >= 1; }));
        test::runFor(20);
        if (c.winner) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(got[0].code, *c.winner);
            EXPECT_DOUBLE_EQ(got[0].confidence, c.confidence);
            EXPECT_TRUE(got[0].isFinal);
        } else {
            EXPECT_TRUE(got.empty());
            ASSERT_EQ(errors.size(), 1u);
            // Every refused case ends in the one uncertain error and never in silence.
            EXPECT_EQ(errors[0], DetectorError::uncertain());
        }
    }
}

TEST_F(LocalLanguageDetectorTest, JoinsFinalsOfOneLanguageAndKeepsTheBestConfidenceIgnoringVolatileResults)
{
    // Every final with a confidence has its own mean: 0.5 and 0.7 give 0.6, the next final gives
    // 0.9, and the better one, 0.9, is kept. The blank final at 0.99 and the volatile result at
    // 0.99 are both ignored.
    recognizer->answer = { { "en", 0.95 } };
    startListening();
    auto english = transcriber("en-US");
    // The detector has to ask each transcriber for confidences, or it would have nothing to
    // compare.
    EXPECT_EQ(english->attribute(), SpeechTranscriber::Attribute::transcriptionConfidence);
    english->pushFinal(QStringLiteral("the quick brown "), { 0.5, 0.7 });
    english->push({ { { QStringLiteral("volatile words"), 0.99 } }, false });
    english->pushFinal(QStringLiteral("fox jumps over"), { 0.9 });
    english->pushFinal(QStringLiteral("   "), { 0.99 });
    endAll();
    ASSERT_TRUE(runUntil([&] { return candidates.size() == 1; }));
    // The trailing space of the first final is not doubled where the two finals are joined.
    EXPECT_EQ(candidates[0].text, QStringLiteral("the quick brown fox jumps over"));
    EXPECT_DOUBLE_EQ(candidates[0].confidence, 0.9);
    EXPECT_TRUE(failures.empty());
}

// At 16 kHz mono 16-bit audio a frame is two bytes, and four seconds are 64,000 frames.
TEST_F(LocalLanguageDetectorTest, TheInputClosesAfterFourSecondsAndTheAnalyzerFinalizes)
{
    recognizer->answer = { { "en", 0.95 } };
    startListening();
    ASSERT_EQ(engine->analyzers.size(), 1u);
    auto analyzer = engine->analyzers.front();
    // Results are delivered only when the analyzer finalizes, so a candidate proves that closing
    // the input led to a finalize.
    analyzer->onFinalize = [this] {
        transcriber("en-US")->pushFinal(kEnglish, { 0.9 });
        endAll();
    };
    // The odd byte is dropped, not carried over: the 241-byte append gives a 240-byte buffer
    // (index 199) and 120 frames, not 121.
    detector.appendAudio(QByteArray(1, '\1')); // less than a frame
    for (int packet = 0; packet < 199; ++packet)
        detector.appendAudio(QByteArray(640, '\1')); // 199 × 320 frames = 63,680
    detector.appendAudio(QByteArray(241, '\1')); // 120 frames: 63,800
    EXPECT_EQ(detector.sampledFrames(), 63800);
    EXPECT_FALSE(detector.isInputClosed());
    // The packet that crosses 64,000 is not cut at the limit. It is passed on whole, and after it
    // the input is closed.
    detector.appendAudio(QByteArray(1280, '\2')); // 640 frames: 64,440, appended whole
    EXPECT_TRUE(detector.isInputClosed());
    EXPECT_EQ(detector.sampledFrames(), 64440);
    // Ignored once the input is closed, so the buffer count stays at 201: 199 packets, the
    // 240-byte buffer and the 1280-byte one.
    detector.appendAudio(QByteArray(640, '\3'));
    EXPECT_EQ(analyzer->buffers.size(), 201u);
    EXPECT_EQ(analyzer->buffers.back(), QByteArray(1280, '\2'));
    EXPECT_EQ(analyzer->buffers[199].size(), 240);
    EXPECT_TRUE(analyzer->inputFinished);
    ASSERT_TRUE(runUntil([&] { return candidates.size() == 1; }));
    EXPECT_EQ(analyzer->finalizeCount, 1);
    EXPECT_EQ(candidates[0].code, QStringLiteral("en"));
}

TEST_F(LocalLanguageDetectorTest, AFailedFinalizeAndAFailedStreamAreReportedOnce)
{
    startListening();
    engine->analyzers.front()->finalizeError = QStringLiteral("finalize failed");
    // 128,000 bytes are 64,000 frames, exactly four seconds, which is enough to close the input
    // and start the failing finalize.
    detector.appendAudio(QByteArray(128000, '\1'));
    ASSERT_TRUE(runUntil([&] { return failures.size() == 1; }));
    EXPECT_EQ(failures[0], QStringLiteral("finalize failed"));

    // A second session on the same detector. Only the first stream failure is reported; the second
    // one and the end of en-US add nothing.
    startListening();
    transcriber("ja-JP")->fail(QStringLiteral("stream failed"));
    transcriber("ko-KR")->fail(QStringLiteral("second failure"));
    transcriber("en-US")->end();
    ASSERT_TRUE(runUntil([&] { return failures.size() == 2; }));
    // Gives any late duplicate failure or candidate time to arrive before the counts are checked.
    test::runFor(50);
    EXPECT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1], QStringLiteral("stream failed"));
    EXPECT_TRUE(candidates.empty());
}

TEST_F(LocalLanguageDetectorTest, NothingFollowsAnOutcomeOrACancel)
{
    recognizer->answer = { { "ko", 0.95 } };
    startListening();
    transcriber("ko-KR")->pushFinal(kKorean, { 0.95 });
    endAll();
    ASSERT_TRUE(runUntil([&] { return candidates.size() == 1; }));

    startListening();
    // After cancel, late finals and failures from the cancelled transcribers must reach neither
    // callback.
    detector.cancel();
    EXPECT_FALSE(detector.isListening());
    transcriber("ko-KR")->pushFinal(kKorean, { 0.95 });
    transcriber("en-US")->fail(QStringLiteral("late"));
    test::runFor(50);
    EXPECT_EQ(candidates.size(), 1u);
    EXPECT_TRUE(failures.empty());
    // Cancel also cancels the session's analyzer, exactly once.
    EXPECT_TRUE(runUntil([&] { return engine->analyzers.back()->cancelCount == 1; }));
}

TEST_F(LocalLanguageDetectorTest, StartRefusals)
{
    struct Case {
        const char* name;
        std::function<void(test::ScriptedSpeechEngine&)> arrange;
        QString message;
    };
    // Each refusal surfaces as the error of start, with the engine's or the installer's own text
    // passed through, and leaves the detector not listening.
    const std::vector<Case> cases = {
        { "no transcriber", [](auto& e) { e.available = false; }, QStringLiteral("本机不支持 Apple 离线语音识别。") },
        { "no Korean locale", [](auto& e) { e.unsupportedLocales.insert(QStringLiteral("ko-KR")); },
            QStringLiteral("本机不支持 ko-KR 离线语音识别。") },
        { "no format", [](auto& e) { e.format.reset(); }, QStringLiteral("Apple 离线语音识别不接受 16 kHz 单声道 PCM。") },
        { "8 kHz", [](auto& e) { e.format = SpeechAudioFormat { 8000.0, 1, true }; },
            QStringLiteral("Apple 离线语音识别不接受 16 kHz 单声道 PCM。") },
        { "installation fails", [](auto& e) { e.modelsInstalled = false; e.installError = QStringLiteral("download failed"); },
            QStringLiteral("download failed") },
        { "analyzer fails", [](auto& e) { e.analyzerStartError = QStringLiteral("cannot analyse"); }, QStringLiteral("cannot analyse") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto speech = std::make_shared<test::ScriptedSpeechEngine>();
        c.arrange(*speech);
        LocalLanguageDetector subject(speech, recognizer);
        auto outcome = launch(subject.start([](LocalLanguageCandidate) {}, [](std::exception_ptr) {}));
        ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(onDeviceErrorDescription(outcome->error), c.message);
        EXPECT_FALSE(subject.isListening());
    }
    // An engine with no on-device speech is refused with the typed unavailable error, not just
    // with a message.
    LocalLanguageDetector onThisDesktop(std::make_shared<UnavailableOnDeviceSpeech>(), recognizer);
    auto outcome = launch(onThisDesktop.start([](LocalLanguageCandidate) {}, [](std::exception_ptr) {}));
    ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
    EXPECT_EQ(detectorError(outcome->error), DetectorError::unavailable());
}

TEST_F(LocalLanguageDetectorTest, OnePreparationIsSharedAndAFailedOneIsTriedAgain)
{
    engine->modelsInstalled = false;
    engine->installError = QStringLiteral("offline");
    // A failed preparation is not cached: the next call installs again.
    auto first = launch(LocalLanguageDetector::prepareAssets(engine));
    ASSERT_TRUE(runUntil([&] { return first->finished; }));
    EXPECT_EQ(onDeviceErrorDescription(first->error), QStringLiteral("offline"));
    EXPECT_EQ(engine->installCount, 1);

    engine->installError.reset();
    // The gate holds the install open so that the second call arrives while the first one is still
    // running.
    engine->installGate = std::make_shared<test::Gate>();
    auto second = launch(LocalLanguageDetector::prepareAssets(engine));
    auto joined = launch(LocalLanguageDetector::prepareAssets(engine));
    ASSERT_TRUE(runUntil([&] { return engine->installCount == 2; }));
    engine->installGate->open();
    ASSERT_TRUE(runUntil([&] { return second->finished && joined->finished; }));
    EXPECT_FALSE(second->error);
    EXPECT_FALSE(joined->error);
    // The first locale installed the shared models; the preparation ran once for both callers.
    EXPECT_EQ(engine->installCount, 2);
    // Once the models are installed, a later preparation finishes without asking the engine for
    // another installation.
    const int requests = engine->installationRequests;
    auto later = launch(LocalLanguageDetector::prepareAssets(engine));
    ASSERT_TRUE(runUntil([&] { return later->finished; }));
    EXPECT_EQ(engine->installationRequests, requests);
}

TEST_F(LocalLanguageDetectorTest, CancelDuringTheDownloadEndsStartQuietlyOnceItSucceeds)
{
    engine->modelsInstalled = false;
    engine->installGate = std::make_shared<test::Gate>();
    auto outcome = start();
    ASSERT_TRUE(runUntil([&] { return engine->installCount == 1; }));
    // Cancelled while the install is held. Start still ends without an error once the install
    // succeeds, but it must not create an analyzer or start listening.
    detector.cancel();
    engine->installGate->open();
    ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
    EXPECT_FALSE(outcome->error);
    EXPECT_FALSE(detector.isListening());
    EXPECT_TRUE(engine->analyzers.empty());
    EXPECT_TRUE(candidates.empty());
    EXPECT_TRUE(failures.empty());
}

} // namespace
} // namespace sonvela
