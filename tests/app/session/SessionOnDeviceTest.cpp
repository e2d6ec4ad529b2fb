// The early preview and the spoken-language detection of Tencent sessions, over scripted preview and
// detector sessions whose starts can be held.

#include "core/ondevice/DetectorError.h"
#include "core/ondevice/EarlyPreviewSession.h"
#include "core/ondevice/LanguageDetectionSession.h"
#include "core/ondevice/OnDeviceEngineError.h"
#include "support/ondevice/ScriptedOnDeviceEngine.h"
#include "support/session/ScriptedLevels.h"
#include "support/session/SessionHarness.h"

#include <gtest/gtest.h>

namespace sonvela::test {
namespace {

// Scripted early preview for the tests. It records the language and the three report callbacks it
// was started with, so a test can play source, target and failure reports itself. It keeps each
// appended chunk as a separate entry and counts cancels, so tests can check how many times audio
// was handed over, in what order, and how often the controller dropped it.
class ScriptedPreview : public EarlyPreviewSession {
public:
    // Stores the language and callbacks before waiting on the gate, so a test can fire reports
    // even while the start is still held. Once the gate passes, a set startError makes start throw
    // OnDeviceEngineError, which the controller sees as a start that failed.
    QCoro::Task<void> start(SourceLanguage startLanguage, std::function<void(QString)> source,
        std::function<void(QString)> target, std::function<void(QString)> failure) override
    {
        language = startLanguage;
        onSource = std::move(source);
        onTarget = std::move(target);
        onFailure = std::move(failure);
        // The local copy gives the suspended coroutine its own reference to the gate, independent
        // of later changes to the member.
        const std::shared_ptr<Gate> held = gate;
        co_await passGate(held);
        if (startError)
            throw OnDeviceEngineError(*startError);
    }
    // Each call is a separate vector entry, so a flushed buffer shows up as exactly one append and
    // live packets as one append each.
    void appendAudio(const QByteArray& pcm) override { appended.push_back(pcm); }
    void cancel() override { ++cancels; }

    std::shared_ptr<Gate> gate;
    std::optional<QString> startError;
    std::optional<SourceLanguage> language;
    std::function<void(QString)> onSource;
    std::function<void(QString)> onTarget;
    std::function<void(QString)> onFailure;
    std::vector<QByteArray> appended;
    int cancels = 0;
};

// Scripted language detector. It has the same shape as the preview, but failures travel as
// exception_ptr and a stored startError is rethrown as is, so a test can script any exception
// type. All heard audio is concatenated, so tests can compare its content and length with the
// session's preRoll.
class ScriptedDetector : public LanguageDetectionSession {
public:
    QCoro::Task<void> start(std::function<void(LocalLanguageCandidate)> candidate,
        std::function<void(std::exception_ptr)> failure) override
    {
        onCandidate = std::move(candidate);
        onFailure = std::move(failure);
        const std::shared_ptr<Gate> held = gate;
        co_await passGate(held);
        if (startError)
            std::rethrow_exception(startError);
    }
    // Concatenates rather than keeping chunks, so the size grows by the packet size on each live
    // delivery.
    void appendAudio(const QByteArray& pcm) override { heard.append(pcm); }
    void cancel() override { ++cancels; }

    std::shared_ptr<Gate> gate;
    std::exception_ptr startError;
    std::function<void(LocalLanguageCandidate)> onCandidate;
    std::function<void(std::exception_ptr)> onFailure;
    QByteArray heard;
    int cancels = 0;
};

// The controller's on-device seams: whether speech recognition is there, the assets preparation, and
// the previews and detectors it made.
struct OnDevice {
    // Read on every call of onDeviceSpeechAvailable, so setting it false after the start changes
    // what the controller sees at the first sound.
    bool available = true;
    // When set, prepareAssets throws OnDeviceEngineError with this text after passing assetsGate.
    std::optional<QString> assetsError;
    std::shared_ptr<Gate> assetsGate;
    // Each new preview or detector holds its start on these (none: it starts at once).
    std::shared_ptr<Gate> previewGate;
    std::shared_ptr<Gate> detectorGate;
    // Copied into each new preview or detector when it is made, so a change made after the session
    // starts affects only objects made later.
    std::optional<QString> previewStartError;
    std::exception_ptr detectorStartError;
    // Counts calls of prepareAssets and is incremented before the gate, so a test can see a
    // preparation has begun while it is still held.
    int assetPreparations = 0;
    // Every preview and detector the factories made, in order. Shared ownership keeps each one
    // reachable after the controller drops it, so tests can call its late callbacks.
    std::vector<std::shared_ptr<ScriptedPreview>> previews;
    std::vector<std::shared_ptr<ScriptedDetector>> detectors;

    // Static with an explicit self pointer, so the returned task depends on nothing but the
    // OnDevice object. It counts the call, waits on the gate, then throws if an error is scripted.
    static QCoro::Task<void> prepareAssets(OnDevice* self)
    {
        ++self->assetPreparations;
        const std::shared_ptr<Gate> held = self->assetsGate;
        co_await passGate(held);
        if (self->assetsError)
            throw OnDeviceEngineError(*self->assetsError);
    }

    // Returns an installer for the controller options. Every lambda captures this, so the OnDevice
    // must outlive the harness; each test declares it before the harness for that reason.
    std::function<void(SessionController::Options&)> seams()
    {
        return [this](SessionController::Options& options) {
            options.onDeviceSpeechAvailable = [this] { return available; };
            options.prepareDetectionAssets = [this] { return prepareAssets(this); };
            // The gate and start error are read when the preview is made, not when OnDevice is
            // built.
            options.makeEarlyPreview = [this] {
                auto preview = std::make_shared<ScriptedPreview>();
                preview->gate = previewGate;
                preview->startError = previewStartError;
                previews.push_back(preview);
                return preview;
            };
            options.makeDetector = [this] {
                auto detector = std::make_shared<ScriptedDetector>();
                detector->gate = detectorGate;
                detector->startError = detectorStartError;
                detectors.push_back(detector);
                return detector;
            };
        };
    }
};

// Builds the option hook that turns the app's early-preview setting on or off for a harness.
std::function<void(AppModel::Options&)> previewSwitch(bool on)
{
    return [on](AppModel::Options& options) { options.earlyPreviewEnabled = on; };
}

// Sets placeholder credentials and the source language only. The provider itself comes from the
// harness constructor, so the first test also calls this for relay and Qwen sessions.
void useTencent(AppModel& model, SourceLanguage language)
{
    model.setAppID(QStringLiteral("1300"));
    model.setSecretID(QStringLiteral("id"));
    model.setSecretKey(QStringLiteral("key"));
    model.setSourceLanguage(language);
}

// True only when some log line ends with two spaces followed by the exact message. Whatever
// precedes the two spaces is ignored, and a message found only in the middle of a line does not
// count.
bool logged(const AppModel& model, const QString& message)
{
    for (const QString& line : model.logs()) {
        if (line.endsWith(QStringLiteral("  ") + message))
            return true;
    }
    return false;
}

// Delivers the given number of packets, each packetBytes long at the loud level.
void deliverSound(SessionHarness& harness, int packets)
{
    for (int i = 0; i < packets; ++i)
        harness.deliver(packetBytes, loud);
}

// Starts an automatic Tencent session and plays sound until its detector listens.
void listen(SessionHarness& harness, int packets)
{
    useTencent(*harness.model, SourceLanguage::automatic);
    harness.start();
    deliverSound(harness, packets);
    // Waits for the detector to finish starting, not just for it to be made; only a started
    // detector appears in session().detector.
    ASSERT_TRUE(runUntil([&harness] { return harness.model->session().detector != nullptr; }));
}

TEST(SessionOnDeviceTest, OnlyTencentSessionsStartAPreviewOrADetector)
{
    struct Case {
        const char* name;
        RealtimeProviderID provider;
        SourceLanguage language;
        bool previewSwitch;
        size_t previews;
        size_t detectors;
    };
    const std::vector<Case> cases = {
        { "relay, automatic", RealtimeProviderID::sonvela, SourceLanguage::automatic, true, 0, 0 },
        { "relay, English", RealtimeProviderID::sonvela, SourceLanguage::english, true, 0, 0 },
        { "Qwen, automatic", RealtimeProviderID::alibaba, SourceLanguage::automatic, true, 0, 0 },
        { "Qwen, English", RealtimeProviderID::alibaba, SourceLanguage::english, true, 0, 0 },
        { "Tencent, automatic: only the detector", RealtimeProviderID::tencent, SourceLanguage::automatic, true, 0, 1 },
        { "Tencent, English: only the preview", RealtimeProviderID::tencent, SourceLanguage::english, true, 1, 0 },
        { "Tencent, English, preview switched off", RealtimeProviderID::tencent, SourceLanguage::english, false, 0, 0 },
    };
    // Each case gets a fresh OnDevice and harness, so the counts of previews and detectors never
    // carry over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnDevice onDevice;
        SessionHarness harness(c.provider, onDevice.seams(), previewSwitch(c.previewSwitch));
        useTencent(*harness.model, c.language);
        harness.start();
        // Three loud packets plus 20 of runFor give a detector, which is made on sound, the chance
        // to appear. The table expects relay and Qwen sessions never to make either object. An
        // automatic Tencent session makes only a detector, and an English one makes a preview only
        // while the switch is on.
        deliverSound(harness, 3);
        runFor(20);
        EXPECT_EQ(onDevice.previews.size(), c.previews);
        EXPECT_EQ(onDevice.detectors.size(), c.detectors);
        harness.stop();
    }
}

TEST(SessionOnDeviceTest, AudioOfThePreviewsStartReachesItOnceInOrderBeforeLiveAudio)
{
    struct Case {
        const char* name;
        int packetsWhileStarting;
        qsizetype buffered;
    };
    // 45 packets exceed the buffer, so only the newest 128,000 bytes must survive. The ready row
    // then reports 128000 × 0.03125 = 4000 ms.
    const std::vector<Case> cases = {
        { "short start", 5, 5 * packetBytes },
        { "start after more than 4 s of sound keeps the newest 128,000 bytes", 45, 128000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnDevice onDevice;
        onDevice.previewGate = std::make_shared<Gate>();
        SessionHarness harness(RealtimeProviderID::tencent, onDevice.seams(), previewSwitch(true));
        useTencent(*harness.model, SourceLanguage::english);
        harness.start();
        // Waits until the preview has been made; its start stays held on previewGate.
        ASSERT_TRUE(runUntil([&onDevice] { return onDevice.previews.size() == 1; }));
        const std::shared_ptr<ScriptedPreview> preview = onDevice.previews.front();
        EXPECT_EQ(preview->language, SourceLanguage::english);
        ASSERT_EQ(harness.providers.size(), 1u);
        // The provider already receives live audio while the preview is still starting, which
        // makes its liveAudio the reference for what the preview should get.
        const std::shared_ptr<ScriptedProvider> provider = harness.providers.front();

        // Packets of different levels, so their order shows.
        for (int i = 0; i < c.packetsWhileStarting; ++i)
            harness.deliver(packetBytes, 0.01 + 0.01 * i);
        // While the start is held, audio is only buffered and nothing is appended.
        EXPECT_TRUE(preview->appended.empty());
        // The expected flush is the tail of what the provider got, so the buffer must keep the
        // newest bytes in arrival order.
        const QByteArray expected = provider->liveAudio.right(c.buffered);

        // Opening the gate lets start return. The whole buffer must then arrive in a single append
        // and leave earlyPreviewBuffer empty.
        onDevice.previewGate->open();
        ASSERT_TRUE(runUntil([&harness] { return harness.model->session().earlyPreview != nullptr; }));
        ASSERT_EQ(preview->appended.size(), 1u);
        EXPECT_EQ(preview->appended.front(), expected);
        EXPECT_TRUE(harness.model->session().earlyPreviewBuffer.isEmpty());

        // Once the preview is ready, each live packet is passed on at once as its own append.
        harness.deliver(packetBytes, 0.7);
        ASSERT_EQ(preview->appended.size(), 2u);
        EXPECT_EQ(preview->appended.back(), provider->liveAudio.right(packetBytes));

        const std::vector<QJsonObject> rows = harness.traceRows();
        const std::vector<QJsonObject> prepared = rowsOf(rows, "early_preview_prepare_started");
        ASSERT_EQ(prepared.size(), 1u);
        EXPECT_EQ(prepared.front().value(QStringLiteral("language")).toString(), QStringLiteral("en"));
        const std::vector<QJsonObject> ready = rowsOf(rows, "early_preview_ready");
        ASSERT_EQ(ready.size(), 1u);
        // Buffered bytes times 0.03125 give milliseconds: 5 packets give 5 × packetBytes ×
        // 0.03125, and the long case gives 4000.
        EXPECT_DOUBLE_EQ(ready.front().value(QStringLiteral("buffered_audio_ms")).toDouble(), c.buffered * 0.03125);
        harness.stop();
        // Stopping the session cancels the preview at least once.
        EXPECT_GE(preview->cancels, 1);
    }
}

// A provider sentence arriving while the preview start is held cancels the preview straight away.
// When the start later completes, the preview is cancelled a second time and never promoted.
TEST(SessionOnDeviceTest, ASentenceWhileThePreviewStartsEndsIt)
{
    OnDevice onDevice;
    onDevice.previewGate = std::make_shared<Gate>();
    SessionHarness harness(RealtimeProviderID::tencent, onDevice.seams(), previewSwitch(true));
    useTencent(*harness.model, SourceLanguage::english);
    harness.start();
    ASSERT_TRUE(runUntil([&onDevice] { return onDevice.previews.size() == 1; }));
    const std::shared_ptr<ScriptedPreview> preview = onDevice.previews.front();
    deliverSound(harness, 2);

    TranslationSentence sentence;
    sentence.id = QStringLiteral("1");
    sentence.sourceText = QStringLiteral("hello");
    sentence.targetText = QStringLiteral("你好");
    sentence.isFinal = false;
    // A non-final sentence is enough to end the preview.
    harness.providers.front()->report(TranslationEvent::makeSentence(sentence));
    EXPECT_EQ(preview->cancels, 1);

    onDevice.previewGate->open();
    // The second cancel is the sign that the completed start was seen and discarded; there is no
    // ready row and no buffered audio was handed over.
    ASSERT_TRUE(runUntil([&preview] { return preview->cancels == 2; }));
    const SessionRuntime& session = harness.model->session();
    EXPECT_EQ(session.earlyPreview, nullptr);
    EXPECT_EQ(session.connectingEarlyPreview, nullptr);
    EXPECT_TRUE(preview->appended.empty());
    EXPECT_TRUE(rowsOf(harness.traceRows(), "early_preview_ready").empty());

    // Its late reports change nothing.
    preview->onTarget(QStringLiteral("迟到"));
    EXPECT_FALSE(session.earlyPreviewText.has_value());
    harness.stop();
}

TEST(SessionOnDeviceTest, PreviewReportsAndFailures)
{
    OnDevice onDevice;
    // No gate is set, so the preview starts at once and becomes session().earlyPreview.
    SessionHarness harness(RealtimeProviderID::tencent, onDevice.seams(), previewSwitch(true));
    useTencent(*harness.model, SourceLanguage::japanese);
    harness.start();
    ASSERT_TRUE(runUntil([&harness] { return harness.model->session().earlyPreview != nullptr; }));
    const std::shared_ptr<ScriptedPreview> preview = onDevice.previews.front();
    // The status is recorded here so the test can later show that a preview failure leaves it
    // untouched.
    const QString status = harness.model->status();

    preview->onSource(QStringLiteral("こんにちは"));
    preview->onTarget(QStringLiteral("你好"));
    const SessionRuntime& session = harness.model->session();
    EXPECT_EQ(session.earlyPreviewText, QStringLiteral("你好"));
    // The preview fills the panel before the first sentence: a page a row, no more rows than allowed.
    ASSERT_EQ(harness.model->subtitleLines().size(), 1);
    EXPECT_EQ(harness.model->subtitleLines().front(), (SubtitleLine { QStringLiteral("early-preview:row:0"), QStringLiteral("你好"), 0, true, 1.0 }));
    // With at most two rows, a long target must be split into exactly two rows. Their texts
    // together form a leading part of the text, shorter than the whole, so the rest is cut off.
    harness.model->setSubtitleMaxRows(2);
    // 400 copies of one character, far more than two rows can hold.
    const QString longText = QString(400, QChar(0x5b57));
    preview->onTarget(longText);
    ASSERT_EQ(harness.model->subtitleLines().size(), 2);
    EXPECT_EQ(harness.model->subtitleLines().at(1).id, QStringLiteral("early-preview:row:1"));
    EXPECT_TRUE(longText.startsWith(harness.model->subtitleLines().at(0).text + harness.model->subtitleLines().at(1).text));
    EXPECT_LT(harness.model->subtitleLines().at(0).text.size() + harness.model->subtitleLines().at(1).text.size(), longText.size());
    // Restores the short text. This is the third target report, which is why three target rows are
    // expected below.
    preview->onTarget(QStringLiteral("你好"));

    // A failure after the start cancels the preview once and clears it, but the last translation
    // stays on screen.
    preview->onFailure(QStringLiteral("识别中断"));
    EXPECT_EQ(preview->cancels, 1);
    EXPECT_EQ(session.earlyPreview, nullptr);
    // The last translation stays; reports of the dropped preview are ignored.
    EXPECT_EQ(session.earlyPreviewText, QStringLiteral("你好"));
    preview->onTarget(QStringLiteral("之后"));
    preview->onSource(QStringLiteral("あと"));
    // Reports after the failure add no text and, as the counts below show, no trace rows: one
    // source row and three target rows.
    EXPECT_EQ(session.earlyPreviewText, QStringLiteral("你好"));
    EXPECT_EQ(harness.model->status(), status);

    const std::vector<QJsonObject> rows = harness.traceRows();
    const std::vector<QJsonObject> sources = rowsOf(rows, "early_preview_source");
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources.front().value(QStringLiteral("text")).toString(), QStringLiteral("こんにちは"));
    const std::vector<QJsonObject> targets = rowsOf(rows, "early_preview_target");
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets.front().value(QStringLiteral("text")).toString(), QStringLiteral("你好"));
    const std::vector<QJsonObject> failures = rowsOf(rows, "early_preview_failure");
    ASSERT_EQ(failures.size(), 1u);
    // A failure while running is traced with the phase recognition_or_translation. A failed start
    // uses prepare_or_start instead, as the next test shows.
    EXPECT_EQ(failures.front().value(QStringLiteral("phase")).toString(), QStringLiteral("recognition_or_translation"));
    harness.stop();
}

TEST(SessionOnDeviceTest, APreviewThatCannotStartIsDroppedQuietly)
{
    OnDevice onDevice;
    onDevice.previewGate = std::make_shared<Gate>();
    // The start is scripted to throw once its gate opens.
    onDevice.previewStartError = QStringLiteral("缺少翻译模型");
    SessionHarness harness(RealtimeProviderID::tencent, onDevice.seams(), previewSwitch(true));
    useTencent(*harness.model, SourceLanguage::korean);
    harness.start();
    deliverSound(harness, 2);
    const QString status = harness.model->status();
    // Status and logs are recorded here, while two packets sit in the preview buffer, to show that
    // the failure changes neither of them.
    const QStringList logs = harness.model->logs();

    onDevice.previewGate->open();
    const std::shared_ptr<ScriptedPreview> preview = onDevice.previews.front();
    // The failed start is cancelled exactly once, and its buffered audio is thrown away, not
    // passed to anything.
    ASSERT_TRUE(runUntil([&preview] { return preview->cancels == 1; }));
    const SessionRuntime& session = harness.model->session();
    EXPECT_EQ(session.connectingEarlyPreview, nullptr);
    EXPECT_EQ(session.earlyPreview, nullptr);
    EXPECT_TRUE(session.earlyPreviewBuffer.isEmpty());
    EXPECT_EQ(harness.model->status(), status);
    EXPECT_EQ(harness.model->logs(), logs);
    const std::vector<QJsonObject> failures = rowsOf(harness.traceRows(), "early_preview_failure");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.front().value(QStringLiteral("phase")).toString(), QStringLiteral("prepare_or_start"));
    harness.stop();
}

TEST(SessionOnDeviceTest, AJapaneseDecisionConnectsOnceInJapanese)
{
    OnDevice onDevice;
    // The detector's start is held, so the waiting status and the pre-roll can be checked before
    // it listens.
    onDevice.detectorGate = std::make_shared<Gate>();
    SessionHarness harness(RealtimeProviderID::tencent, onDevice.seams(), previewSwitch(true));
    AppModel& model = *harness.model;
    useTencent(model, SourceLanguage::automatic);
    harness.start();
    ASSERT_TRUE(model.running());
    // An automatic session prepares the detection assets once, during its start.
    EXPECT_EQ(onDevice.assetPreparations, 1);

    deliverSound(harness, 3);
    // The detector is made on the first sound, not during the start.
    ASSERT_EQ(onDevice.detectors.size(), 1u);
    const std::shared_ptr<ScriptedDetector> detector = onDevice.detectors.front();
    EXPECT_EQ(model.status(), QStringLiteral("正在准备本机离线语音模型…"));
    // A snapshot of the audio kept before the detector is ready.
    const QByteArray preRoll = model.session().preRoll;

    onDevice.detectorGate->open();
    ASSERT_TRUE(runUntil([&model] { return model.session().detector != nullptr; }));
    // It hears the audio kept so far, which stays for the provider.
    EXPECT_EQ(detector->heard, preRoll);
    EXPECT_EQ(model.session().preRoll, preRoll);
    EXPECT_TRUE(model.session().detectionStartedAt.has_value());
    // Once started, the status names the three languages the detector can choose between.
    EXPECT_EQ(model.status(), QStringLiteral("正在本机识别英语／日语／韩语…"));
    EXPECT_TRUE(logged(model, QStringLiteral("本机离线语种识别已启动")));
    deliverSound(harness, 2);
    // After the start, each live packet also reaches the detector: the pre-roll plus two packets.
    EXPECT_EQ(detector->heard.size(), preRoll.size() + 2 * packetBytes);
    EXPECT_EQ(onDevice.detectors.size(), 1u);
    // No translation provider exists until a language is decided.
    EXPECT_TRUE(harness.providers.empty());

    // The fields are language code, text, confidence and the final flag; a final Japanese
    // candidate decides the session's language.
    detector->onCandidate({ QStringLiteral("ja"), QStringLiteral("こんにちは、世界"), 0.937, true });
    EXPECT_EQ(model.detectedLanguage(), SourceLanguage::japanese);
    EXPECT_EQ(model.status(), QStringLiteral("已识别为日语，正在连接实时翻译…"));
    // For a confidence of 0.937 the log must read 93%, not 94%.
    EXPECT_TRUE(logged(model, QStringLiteral("本机识别为日语（置信度 93%）")));
    EXPECT_EQ(model.sourcePreview(), QStringLiteral("こんにちは、世界"));
    // Deciding cancels the detector once, clears it and clears detectionStartedAt.
    EXPECT_EQ(detector->cancels, 1);
    EXPECT_EQ(model.session().detector, nullptr);
    EXPECT_FALSE(model.session().detectionStartedAt.has_value());

    // Only after the decision is a provider made, configured with Japanese as its source language.
    ASSERT_TRUE(runUntil([&model] { return model.session().translator != nullptr; }));
    deliverSound(harness, 3);
    runFor(20);
    ASSERT_EQ(harness.providers.size(), 1u);
    EXPECT_EQ(harness.providers.front()->configuration->sourceLanguage, SourceLanguage::japanese);
    EXPECT_EQ(onDevice.detectors.size(), 1u);
    harness.stop();
    // Stopping the session forgets the detected language.
    EXPECT_FALSE(model.detectedLanguage().has_value());
}

TEST(SessionOnDeviceTest, DetectionFailuresAreFinalForTheSession)
{
    const QString unreliable = QStringLiteral("无法可靠判断为英语、日语或韩语；请重试或手动选择");
    // Each case must leave detection failed for the rest of the session, with the given status
    // also logged.
    struct Case {
        const char* name;
        // Runs after the start but before the first sound, so factory settings and availability
        // changed here are what the controller reads when sound arrives.
        std::function<void(OnDevice&)> setUp;
        // Reports the outcome of the first detector, if one was made.
        std::function<void(ScriptedDetector&)> outcome;
        QString status;
    };
    const std::vector<Case> cases = {
        { "a candidate that is not final", {},
            [](ScriptedDetector& d) { d.onCandidate({ QStringLiteral("en"), QStringLiteral("hello there"), 0.95, false }); },
            unreliable },
        { "a final candidate of another language", {},
            [](ScriptedDetector& d) { d.onCandidate({ QStringLiteral("fr"), QStringLiteral("bonjour"), 0.95, true }); },
            unreliable },
        { "a detector error other than uncertain", {},
            [](ScriptedDetector& d) { d.onFailure(std::make_exception_ptr(DetectorError::unsupported(QStringLiteral("ko-KR")))); },
            QStringLiteral("本机语种识别失败：") + DetectorError::unsupported(QStringLiteral("ko-KR")).errorDescription() },
        { "a detector that cannot start",
            [](OnDevice& o) { o.detectorStartError = std::make_exception_ptr(OnDeviceEngineError(QStringLiteral("语音模型缺失"))); },
            {}, QStringLiteral("本机语种识别失败：语音模型缺失") },
        { "on-device speech gone by the first sound", [](OnDevice& o) { o.available = false; }, {},
            QStringLiteral("本机不支持自动识别语种；请手动选择语言") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnDevice onDevice;
        SessionHarness harness(RealtimeProviderID::tencent, onDevice.seams(), previewSwitch(true));
        AppModel& model = *harness.model;
        useTencent(model, SourceLanguage::automatic);
        harness.start();
        ASSERT_TRUE(model.running());
        if (c.setUp)
            c.setUp(onDevice);
        deliverSound(harness, 2);
        runFor(20);
        // Cases with no outcome either fail on their own or never make a detector.
        if (c.outcome) {
            ASSERT_EQ(onDevice.detectors.size(), 1u);
            c.outcome(*onDevice.detectors.front());
        }
        EXPECT_EQ(model.status(), c.status);
        EXPECT_TRUE(logged(model, c.status));
        EXPECT_TRUE(model.session().detectionFailed);
        EXPECT_EQ(model.session().detector, nullptr);
        EXPECT_EQ(model.session().connectingDetector, nullptr);
        // Every detector that was made is cancelled exactly once, whether it failed while starting
        // or while running.
        for (const std::shared_ptr<ScriptedDetector>& detector : onDevice.detectors)
            EXPECT_EQ(detector->cancels, 1);

        // Nothing starts again, and a later failure does not replace the first.
        const size_t detectors = onDevice.detectors.size();
        // More sound and a direct later failure must not make a new detector, create a provider,
        // or change the first status.
        deliverSound(harness, 5);
        runFor(20);
        harness.controller->failDetection(QStringLiteral("一分钟内未能辨认语种；请点重新识别，或停止后手动选择"));
        EXPECT_EQ(onDevice.detectors.size(), detectors);
        EXPECT_TRUE(harness.providers.empty());
        EXPECT_EQ(model.status(), c.status);
        EXPECT_FALSE(model.detectedLanguage().has_value());
        harness.stop();
    }
}

// An uncertain result is not final. The sample is discarded, and the next detector hears only
// audio that arrives afterwards.
TEST(SessionOnDeviceTest, AnUncertainSampleIsDiscardedAndTheNextDetectorHearsFreshAudio)
{
    OnDevice onDevice;
    SessionHarness harness(RealtimeProviderID::tencent, onDevice.seams());
    AppModel& model = *harness.model;
    listen(harness, 4);
    const std::shared_ptr<ScriptedDetector> first = onDevice.detectors.front();
    EXPECT_FALSE(model.session().preRoll.isEmpty());

    // Clears the pre-roll, its dropped-bytes counter and the audible flag, so the next sound
    // starts a fresh sample.
    first->onFailure(std::make_exception_ptr(DetectorError::uncertain()));
    const SessionRuntime& session = model.session();
    EXPECT_EQ(first->cancels, 1);
    EXPECT_EQ(session.detector, nullptr);
    EXPECT_TRUE(session.preRoll.isEmpty());
    EXPECT_EQ(session.preRollDroppedAudioBytes, 0);
    EXPECT_FALSE(session.hasAudibleAudio);
    EXPECT_FALSE(session.detectionFailed);
    EXPECT_EQ(model.status(), QStringLiteral("尚未听到清晰人声，继续自动识别…"));
    EXPECT_TRUE(logged(model, QStringLiteral("本段音频语种不确定；等待下一段语音继续识别")));

    // One loud packet is enough to start a second detector, which hears exactly that packet.
    harness.deliver(packetBytes, loud);
    ASSERT_TRUE(runUntil([&onDevice, &model] { return onDevice.detectors.size() == 2 && model.session().detector; }));
    EXPECT_EQ(onDevice.detectors.back()->heard, model.session().preRoll);
    EXPECT_EQ(onDevice.detectors.back()->heard.size(), packetBytes);
    harness.stop();
}

TEST(SessionOnDeviceTest, ACandidateAfterTheUserChoseALanguageIsIgnored)
{
    OnDevice onDevice;
    SessionHarness harness(RealtimeProviderID::tencent, onDevice.seams());
    AppModel& model = *harness.model;
    listen(harness, 2);
    const QString status = model.status();

    // Choosing a language by hand while the detector listens makes its later candidate, even a
    // final and confident one, change nothing.
    model.setSourceLanguage(SourceLanguage::english);
    onDevice.detectors.front()->onCandidate({ QStringLiteral("ja"), QStringLiteral("こんにちは"), 0.99, true });
    runFor(20);
    EXPECT_FALSE(model.detectedLanguage().has_value());
    EXPECT_EQ(model.status(), status);
    EXPECT_TRUE(model.session().detectionPreview.isEmpty());
    EXPECT_TRUE(harness.providers.empty());
    harness.stop();
}

TEST(SessionOnDeviceTest, AutomaticTencentStartsPrepareTheSpeechModelsFirst)
{
    struct Case {
        const char* name;
        std::optional<QString> assetsError;
        bool running;
        QString status;
    };
    const std::vector<Case> cases = {
        { "prepared", std::nullopt, true, QStringLiteral("等待人声，随后自动识别语种") },
        { "preparation failed", QStringLiteral("无法下载语音模型"), false, QStringLiteral("本机语音模型准备失败：无法下载语音模型") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnDevice onDevice;
        onDevice.assetsGate = std::make_shared<Gate>();
        onDevice.assetsError = c.assetsError;
        SessionHarness harness(RealtimeProviderID::tencent, onDevice.seams());
        AppModel& model = *harness.model;
        useTencent(model, SourceLanguage::automatic);
        // The start task is kept in a local while its preparation is held on assetsGate.
        auto start = harness.controller->start();
        ASSERT_TRUE(runUntil([&onDevice] { return onDevice.assetPreparations == 1; }));
        // While preparing, the status asks the user to wait and no capture exists yet.
        EXPECT_EQ(model.status(), QStringLiteral("正在准备本机离线语音模型；请稍后播放视频…"));
        EXPECT_TRUE(harness.captures.empty());

        onDevice.assetsGate->open();
        ASSERT_TRUE(runUntil([&model] { return !model.busy(); }));
        EXPECT_EQ(model.running(), c.running);
        EXPECT_EQ(model.status(), c.status);
        EXPECT_EQ(harness.captures.size(), c.running ? 1u : 0u);
        if (!c.running) {
            EXPECT_TRUE(logged(model, c.status));
            // A failed preparation leaves only the session start and stop events in the trace.
            EXPECT_EQ(harness.traceEvents(), (QStringList { QStringLiteral("session_start"), QStringLiteral("session_stop") }));
        }
        harness.stop();
    }
}

TEST(SessionOnDeviceTest, AStopWhileTheSpeechModelsArePreparedEndsTheStart)
{
    OnDevice onDevice;
    onDevice.assetsGate = std::make_shared<Gate>();
    SessionHarness harness(RealtimeProviderID::tencent, onDevice.seams());
    AppModel& model = *harness.model;
    useTencent(model, SourceLanguage::automatic);
    auto start = harness.controller->start();
    ASSERT_TRUE(runUntil([&onDevice] { return onDevice.assetPreparations == 1; }));
    // Stopping while preparation is held ends the start. Opening the gate afterwards must not open
    // a capture, restart the session or change the status set by the stop.
    harness.stop();
    const QString status = model.status();

    onDevice.assetsGate->open();
    runFor(50);
    EXPECT_FALSE(model.running());
    EXPECT_FALSE(model.busy());
    EXPECT_TRUE(harness.captures.empty());
    EXPECT_EQ(model.status(), status);
}

TEST(SessionOnDeviceTest, ThisDesktopHasNoOnDeviceSpeech)
{
    // With no on-device seams installed, a manual-language session still runs. Its preview is
    // reported unavailable with the reason macos_version, and no preparation is traced.
    SessionHarness harness(RealtimeProviderID::tencent, {}, previewSwitch(true));
    useTencent(*harness.model, SourceLanguage::english);
    harness.start();
    ASSERT_TRUE(harness.model->running());
    runFor(20);
    const std::vector<QJsonObject> rows = harness.traceRows();
    const std::vector<QJsonObject> unavailable = rowsOf(rows, "early_preview_unavailable");
    ASSERT_EQ(unavailable.size(), 1u);
    EXPECT_EQ(unavailable.front().value(QStringLiteral("reason")).toString(), QStringLiteral("macos_version"));
    EXPECT_TRUE(rowsOf(rows, "early_preview_prepare_started").empty());
    EXPECT_EQ(harness.model->session().connectingEarlyPreview, nullptr);
    harness.stop();

    // Detection is refused before the capture opens.
    harness.model->setSourceLanguage(SourceLanguage::automatic);
    harness.start();
    EXPECT_FALSE(harness.model->running());
    EXPECT_EQ(harness.model->status(), QStringLiteral("本机不支持自动识别语种；请手动选择语言"));
}

} // namespace
} // namespace sonvela::test
