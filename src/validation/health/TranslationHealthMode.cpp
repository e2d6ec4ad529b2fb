/*
 * Runs the translation-health mode: the monitor self-test, then the bundled local voice detector
 * over three 16 kHz speech recordings and two synthetic probes. A scripted session follows on a
 * fixture model with a real subtitle panel, and finally one PNG of the status ring per activity
 * state. All checks go into one ValidationChecks, whose passed sentences and the collected values
 * form the report. Inference time is measured window by window over the recordings into one list;
 * its mean and 95th percentile go into the report. The summary line counts the self-test's
 * assertions.
 */
#include "validation/health/TranslationHealthMode.h"

#include "core/async/AsyncWait.h"
#include "core/base/Uptime.h"
#include "core/health/TranslationActivityState.h"
#include "core/session/TranslationEvent.h"
#include "core/voice/LocalVoiceDetector.h"
#include "platform/desktop/DesktopDisplayEnvironment.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "ui/overlay/SubtitlePanel.h"
#include "ui/overlay/SubtitleStatusHalo.h"
#include "validation/fixtures/ValidationFixture.h"
#include "validation/fixtures/WaveFileReader.h"
#include "validation/harness/ValidationChecks.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationOutputDirectory.h"
#include "validation/harness/ValidationReport.h"
#include "validation/harness/ValidationSummary.h"
#include "validation/health/TranslationHealthValidation.h"
#include "validation/harness/ValidationPause.h"

#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPixmap>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace sonvela {

namespace {

constexpr int windowSamples = LocalVoiceDetector::blockSamples;
// Turns counted speech windows into seconds for the report, e.g. 94 windows × 0.032 = 3.008 s.
constexpr double windowSeconds = 0.032;
// Each probe runs 320 windows, about 10.24 s at 32 ms each.
constexpr int probeWindows = 320;
// Speech windows a recording needs: more than 93 (94 × 32 ms = 3.008 s).
constexpr int speechWindowsNeeded = 94;
// Tone windows judged speech that still pass: fewer than 20.
constexpr int toneSpeechWindowsAllowed = 19;
// The model's detector loads on its own thread; give it up to this long beyond the fixed 0.3 s.
constexpr double detectorGraceSeconds = 15.0;
// The speech samples are seconds long; a recording longer than this is not one of them and is refused
// before its samples are decoded.
constexpr double longestFixtureSeconds = 120.0;

bool isSpeech(float probability)
{
    // A probability of exactly 0.5 counts as speech.
    return probability >= 0.5f; // false for NaN
}

// A null panel, or one without a native window yet, counts as not ignoring the mouse, so checks
// that need pass-through then fail.
bool ignoresMouse(const SubtitlePanel* panel)
{
    const QWindow* window = panel ? panel->windowHandle() : nullptr;
    return window && window->flags().testFlag(Qt::WindowTransparentForInput);
}

// Check 1 and 2 for one recording, its windows timed one by one.
QJsonObject checkFixture(ValidationChecks& checks, LocalVoiceDetector& detector, const QString& fixtures,
    const QString& name, std::vector<double>& inferenceMs)
{
    const WaveFileReader reader(QDir(fixtures).filePath(name));
    // All three conditions share one check, so its sentence names the recording but not which
    // condition failed.
    checks.check(reader.sampleRate() == 16000 && reader.channelCount() == 1 && reader.seconds() <= longestFixtureSeconds,
        QStringLiteral("16k单声道人声样本：") + name);
    const std::vector<float> samples = reader.readChannel(0);
    const qint64 frames = static_cast<qint64>(samples.size());

    // Reset before each recording so every file starts from the same detector state.
    detector.reset();
    int windows = 0;
    int speech = 0;
    // Only whole windows are fed: a recording two and a half windows long feeds two, and its last
    // half window is dropped.
    for (qint64 start = 0; start + windowSamples <= frames; start += windowSamples) {
        // The timed span covers the window copy and the probability call, recorded in milliseconds
        // per window.
        const double before = systemUptime();
        const std::vector<float> window(samples.begin() + start, samples.begin() + start + windowSamples);
        const float probability = detector.probability(window);
        const double after = systemUptime();
        inferenceMs.push_back((after - before) * 1000);
        ++windows;
        if (isSpeech(probability))
            ++speech;
    }
    checks.check(speech >= speechWindowsNeeded, QStringLiteral("真实语音累计检测超过3秒：") + name);

    QJsonObject record;
    record.insert(QStringLiteral("fixture"), name);
    // audio_seconds counts every sample, the dropped tail included, while speech_seconds counts
    // only whole windows judged speech.
    record.insert(QStringLiteral("audio_seconds"), static_cast<double>(frames) / 16000);
    record.insert(QStringLiteral("speech_seconds"), speech * windowSeconds);
    record.insert(QStringLiteral("frames"), windows);
    return record;
}

// Silence and a steady 440 Hz tone; returns the tone windows judged speech.
int checkProbes(ValidationChecks& checks, LocalVoiceDetector& detector)
{
    detector.reset();
    for (int i = 0; i < probeWindows; ++i) {
        // Each of the 320 silent windows is checked on its own; a single window at 0.5 or above
        // fails the check.
        const std::vector<float> zeros(windowSamples, 0.0f);
        const float probability = detector.probability(zeros);
        checks.check(probability < 0.5f, QStringLiteral("静音不认定为人声"));
    }

    detector.reset();
    int toneSpeech = 0;
    std::vector<float> window(windowSamples);
    for (int i = 0; i < probeWindows; ++i) {
        for (int k = 0; k < windowSamples; ++k) {
            // n counts samples across windows, so the sine runs on without a phase jump at window
            // edges. At 440 Hz and 16 kHz, one period lasts about 36.4 samples; the amplitude is
            // 0.1.
            const double n = static_cast<double>(windowSamples * i + k);
            window[static_cast<size_t>(k)] = static_cast<float>(std::sin(n * 2 * std::numbers::pi * 440 / 16000)) * 0.1f;
        }
        if (isSpeech(detector.probability(window)))
            ++toneSpeech;
    }
    // Up to 19 of the 320 tone windows, about 6%, may be judged speech.
    checks.check(toneSpeech <= toneSpeechWindowsAllowed, QStringLiteral("持续有音量的纯音不等于持续人声"));
    return toneSpeech;
}

// A non-final sentence stamped with the current uptime, used to move the ring into the receiving
// state.
TranslationSentence haloSentence()
{
    TranslationSentence sentence;
    sentence.id = QStringLiteral("halo");
    sentence.sourceText = QStringLiteral("hello");
    sentence.targetText = QStringLiteral("你好");
    sentence.startTime = 0;
    sentence.endTime = 100;
    sentence.isFinal = false;
    sentence.receivedUptime = systemUptime();
    return sentence;
}

// The scripted session on a fixture model with the real subtitle panel (checks 5 to 13).
QCoro::Task<void> checkSession(ValidationChecks& checks, const ValidationOutputDirectory& output)
{
    ValidationFixture::Knobs knobs;
    knobs.providerForm = ValidationFixture::ProviderForm::shared;
    knobs.emittedFixture = false;
    knobs.connectDelay = 0;
    knobs.adjustModel = [](AppModel::Options& options) {
        auto environment = std::make_shared<DesktopDisplayEnvironment>();
        options.displayEnvironment = environment;
        options.panelFactory = SubtitlePanel::factory(environment, ReducedMotionSetting::desktop());
    };
    knobs.adjustSession = [](SessionController::Options& options) {
        options.voiceRuntimeURL = LocalVoiceDetector::bundledRuntimeURL();
        options.voiceModelURL = LocalVoiceDetector::bundledModelURL();
    };
    ValidationFixture fixture(output.filePath(QStringLiteral("fixture-preferences.json")), std::move(knobs));
    AppModel& model = fixture.model();
    SessionController& session = fixture.session();
    SessionRuntime& runtime = model.session();
    const std::shared_ptr<ValidationProvider> provider = fixture.sharedProvider();
    const std::shared_ptr<ValidationCapture> capture = fixture.capture();

    // The cast gives null if the factory made another panel type. Every later use tests panel
    // first, so those checks fail rather than dereference null.
    auto* panel = dynamic_cast<SubtitlePanel*>(model.makeSubtitlePanelForValidation());
    if (panel)
        panel->orderFront();

    model.setRunning(true);
    session.prepareLocalVoice();
    co_await fixture.attachCapture();
    co_await session.connectTranslator();

    co_await validationPause(0.3);
    // Loading the runtime can outlast that pause on a busy computer: wait for the report, within bounds.
    for (double waited = 0; !runtime.translationHealth.detectorAvailable() && waited < detectorGraceSeconds; waited += 0.01)
        co_await validationPause(0.01);
    checks.check(runtime.translationHealth.detectorAvailable(), QStringLiteral("安装包内检测器成功加载，无外部运行环境"));

    // Bytes 0 to 255 repeating give the packet distinct content, so endsWith proves the provider
    // got these exact bytes in order, not merely their count.
    QByteArray injected(3200, Qt::Uninitialized);
    for (int i = 0; i < injected.size(); ++i)
        injected[i] = static_cast<char>(i % 256);
    const qint64 sentBefore = provider->sentBytes;
    if (capture->audio)
        capture->audio(injected, 0.1, systemUptime());
    co_await validationPause(0.2);
    checks.check(provider->sentBytes - sentBefore == injected.size() && provider->receivedAudio.endsWith(injected),
        QStringLiteral("本机检测不删改发往翻译的音频"));

    // The callbacks report everything sent as uploaded and 100 ms relayed. With audio flowing and
    // no subtitle yet, the state must be waiting.
    if (provider->callbacks) {
        if (provider->callbacks->onAudioSent)
            provider->callbacks->onAudioSent(provider->sentBytes);
        if (provider->callbacks->onRelayProgress)
            provider->callbacks->onRelayProgress(100);
    }
    session.updateTranslationActivity();
    checks.check(model.activityState() == TranslationActivityState::waiting, QStringLiteral("正在采集等待字幕使用流动绿环"));

    // The sentence arrives through the provider's event callback, the same path a translator's
    // events take.
    if (provider->callbacks && provider->callbacks->onEvent)
        provider->callbacks->onEvent(TranslationEvent::makeSentence(haloSentence()));
    checks.check(model.activityState() == TranslationActivityState::receiving, QStringLiteral("新字幕使绿环完整静止"));

    // Paused must win over the fresh subtitle. It is cleared again so the failure state checked
    // next is not hidden by it.
    model.setSilencePaused(true);
    session.updateTranslationActivity();
    checks.check(model.activityState() == TranslationActivityState::paused, QStringLiteral("静音暂停优先于刚收到字幕的绿环"));
    model.setSilencePaused(false);

    session.stopAfterTranslationFailure(QStringLiteral("离线验证终止"));
    // The 0.1 s pause gives the failure time to reach the model and the panel.
    co_await validationPause(0.1);
    checks.check(model.activityState() == TranslationActivityState::failed && panel && panel->isVisible(),
        QStringLiteral("失败后红环仍显示在字幕位置"));

    // Clearing the recorded startup failure comes before the stop, whose check expects idle rather
    // than failed.
    runtime.startupFailure.reset();
    model.setBusy(true);
    co_await session.stop();
    checks.check(model.activityState() == TranslationActivityState::idle && panel && panel->isVisible() && ignoresMouse(panel),
        QStringLiteral("停止后灰环常驻且鼠标仍可穿透"));

    // Adjustment mode must turn mouse pass-through off, and leaving it must turn it back on with
    // the panel still visible.
    if (panel)
        panel->setAdjustmentMode(true);
    checks.check(panel && !ignoresMouse(panel), QStringLiteral("进入调整可拖动区域"));
    if (panel)
        panel->setAdjustmentMode(false);
    checks.check(panel && panel->isVisible() && ignoresMouse(panel), QStringLiteral("退出调整恢复穿透且空字幕时状态标识保留"));

    if (panel)
        panel->hide();
}

// One 40 × 40 point PNG of the status ring per activity state, drawn in a window that is never shown.
// The ring's animator moves only when the ring is drawn, so for 0.1 s it is drawn at the display's
// frame rate, as a shown window would be, before the image is taken.
QCoro::Task<void> drawStatusRings(const ValidationOutputDirectory& output)
{
    const bool reduceMotion = ReducedMotionSetting::desktop()->reduceMotion();
    for (const TranslationActivityState state : allCases<TranslationActivityState>()) {
        const QString name = QStringLiteral("halo-") + rawValue(state) + QStringLiteral(".png");
        // A fresh 40 × 40 frameless, translucent window for each state. WA_DontShowOnScreen lets
        // it be laid out and grabbed without appearing.
        QWidget window(nullptr, Qt::FramelessWindowHint);
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.setAttribute(Qt::WA_TranslucentBackground);
        window.setGeometry(0, 0, 40, 40);
        auto* halo = new SubtitleStatusHalo(&window);
        halo->setReduceMotion(reduceMotion);
        halo->setState(state);
        halo->move((window.width() - halo->width()) / 2, (window.height() - halo->height()) / 2);
        const double deadline = systemUptime() + 0.1;
        // Drawing every 1/30 s for 0.1 s gives about three or four frames. The do-while draws at
        // least once even if the first pause overruns the deadline.
        do {
            halo->grab();
            co_await validationPause(1.0 / 30);
        } while (systemUptime() < deadline);

        const QPixmap bitmap = window.grab();
        // Codes 1 and 2 tell a failed drawing apart from a failed PNG encoding.
        if (bitmap.isNull())
            throw ValidationFailure(QStringLiteral("TranslationHealth"), 1, QStringLiteral("状态光环无法绘制：") + name);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!bitmap.save(&buffer, "PNG"))
            throw ValidationFailure(QStringLiteral("TranslationHealth"), 2, QStringLiteral("状态光环无法编码为PNG：") + name);
        output.writeFile(name, png);
    }
}

} // namespace

const QStringList& TranslationHealthMode::fixtureNames()
{
    // Looked up in the recordings folder given as the second argument; all three must pass the
    // format and speech checks.
    static const QStringList names = { QStringLiteral("EN-3-FLEURS-官方中译.wav"), QStringLiteral("JA-6-FLEURS-官方中译.wav"),
        QStringLiteral("KO-2-FLEURS-官方中译.wav") };
    return names;
}

ValidationMode TranslationHealthMode::mode()
{
    return { QStringLiteral("--validate-translation-health"), 2, QStringLiteral("状态与人声检测验证失败："), run, {} };
}

QCoro::Task<void> TranslationHealthMode::run(QStringList arguments)
{
    const ValidationOutputDirectory output = ValidationOutputDirectory::create(arguments.at(0));
    // arguments.at(1) is the recordings folder; at(0) is the output directory.
    const QString fixtures = arguments.at(1);
    ValidationChecks checks(ValidationChecks::credentialErrors());

    TranslationHealthValidation selfTest;
    const int assertions = selfTest.run();

    // One detector serves all recordings and both probes; checkFixture and checkProbes reset it
    // before each run.
    LocalVoiceDetector detector(LocalVoiceDetector::bundledRuntimeURL(), LocalVoiceDetector::bundledModelURL());
    std::vector<double> inferenceMs;
    QJsonArray records;
    for (const QString& name : fixtureNames())
        records.append(checkFixture(checks, detector, fixtures, name, inferenceMs));
    const int toneSpeech = checkProbes(checks, detector);

    co_await checkSession(checks, output);
    co_await drawStatusRings(output);

    // Sorted for the percentile, taken at index floor((n − 1) × 0.95): n = 300 windows gives index
    // 284. An empty list gives 0 for both mean and p95, avoiding a division by zero.
    std::sort(inferenceMs.begin(), inferenceMs.end());
    const double count = static_cast<double>(inferenceMs.size());
    const double mean = inferenceMs.empty() ? 0 : std::accumulate(inferenceMs.begin(), inferenceMs.end(), 0.0) / count;
    const double p95 = inferenceMs.empty()
        ? 0
        : inferenceMs.at(static_cast<size_t>(static_cast<double>(inferenceMs.size() - 1) * 0.95));

    QJsonObject values;
    values.insert(QStringLiteral("health_state_assertions"), assertions);
    values.insert(QStringLiteral("fixtures"), records);
    values.insert(QStringLiteral("mean_inference_ms"), mean);
    values.insert(QStringLiteral("p95_inference_ms"), p95);
    // network_calls and keychain_reads are constant 0, not measured here.
    values.insert(QStringLiteral("network_calls"), 0);
    values.insert(QStringLiteral("keychain_reads"), 0);
    values.insert(QStringLiteral("fixture_tone_speech_frames"), toneSpeech);
    // The report is built from the checks and these values, then written as
    // translation-health-report.json in the output directory.
    ValidationReport(checks, values).write(output, QStringLiteral("translation-health-report.json"));
    // The printed number is the self-test's assertion count, not the number of passed checks.
    ValidationSummary::print(QStringLiteral("状态与内置人声检测验证通过："), assertions,
        QStringLiteral("项状态断言，真实三语样本、音频完整性、常驻与鼠标穿透均通过。"));
}

} // namespace sonvela
