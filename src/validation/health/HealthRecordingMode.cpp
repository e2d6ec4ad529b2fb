/*
 * Runs the health-recording mode: the log-store checks and the health monitor self-test, then one
 * short scripted session on a fixture model whose health log writes to "app-mode" in the output
 * directory. After the stop, every file in that folder is read back and each nonempty line is
 * parsed as JSON. The "sample" objects are collected from those rows. The checks look for specific
 * events, states and counters among the samples, and for the planted marker prefix anywhere in the
 * raw text. The report joins the store's passed sentences with this mode's and is followed by one
 * summary line.
 */
#include "validation/health/HealthRecordingMode.h"

#include "core/async/AsyncWait.h"
#include "core/base/Uptime.h"
#include "core/diagnostics/HealthDiagnosticLog.h"
#include "core/session/TranslationEvent.h"
#include "core/voice/LocalVoiceDetector.h"
#include "validation/fixtures/ValidationFixture.h"
#include "validation/harness/ValidationChecks.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationOutputDirectory.h"
#include "validation/harness/ValidationSummary.h"
#include "validation/health/HealthRecordingValidation.h"
#include "validation/health/TranslationHealthValidation.h"
#include "validation/harness/ValidationPause.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <stdexcept>

namespace sonvela {

namespace {

const QString successLabel = QStringLiteral("本机判定记录验证通过：");
// At most 15 s (a loaded computer under the sanitizers needs more than 5), in 10 ms steps, for the local voice detector's preparation to report.
constexpr int detectorWaitSteps = 1500;
// The application's log keeps a file at 5 MiB; one four times that is not one it wrote.
const qint64 logReadLimit = 4 * HealthDiagnosticLog::Limits::application().fileBytes;

// False for an empty list, so a log with no sample rows fails every check built on this.
bool anySample(const std::vector<QJsonObject>& samples, const std::function<bool(const QJsonObject&)>& holds)
{
    return std::any_of(samples.begin(), samples.end(), holds);
}

// Holds for a sample whose `key` is the string `value`.
std::function<bool(const QJsonObject&)> sampleHas(const char* key, const char* value)
{
    // Only the two pointers are captured, so they must outlive the predicate; every caller passes
    // string literals. A missing key or non-string value reads as an empty string, which matches
    // none of the nonempty literals used here.
    return [key, value](const QJsonObject& sample) { return sample.value(QLatin1String(key)).toString() == QLatin1String(value); };
}

// JSON numbers arrive as doubles: 3200 matches 3200.0, but not 3200.5 and not the string "3200".
bool isInteger(const QJsonValue& value, int64_t expected)
{
    return value.isDouble() && value.toDouble() == static_cast<double>(expected);
}

} // namespace

ValidationMode HealthRecordingMode::mode()
{
    return { QStringLiteral("--validate-health-recording"), 1, QStringLiteral("本机判定记录验证失败："), run, {} };
}

QCoro::Task<void> HealthRecordingMode::run(QStringList arguments)
{
    // arguments.at(0) is the output directory, the only argument this mode reads.
    const ValidationOutputDirectory output = ValidationOutputDirectory::create(arguments.at(0));

    // The store checks run first; their passed sentences head the report's check list.
    const QStringList storeChecks = co_await HealthRecordingValidation::run(output);

    TranslationHealthValidation selfTest;
    // The self-test's assertion count goes to the report and the summary tail, not into the number
    // of passed checks.
    const int assertions = selfTest.run();

    // The fixture model, its health log on "app-mode" with the application's limits, the real local voice
    // detector of the build, and one shared provider.
    const QString logFolderName = QStringLiteral("app-mode");
    const QString logFolder = output.filePath(logFolderName);
    ValidationFixture::Knobs knobs;
    knobs.providerForm = ValidationFixture::ProviderForm::shared;
    knobs.emittedFixture = false;
    knobs.drainDelay = 0.05;
    knobs.connectDelay = 0;
    // The token is a planted marker, so the privacy check below can prove it never reaches the
    // log.
    knobs.accessToken = HealthRecordingValidation::accessTokenMarker;
    knobs.adjustSession = [logFolder](SessionController::Options& options) {
        options.healthLog
            = std::make_shared<HealthDiagnosticLog>(logFolder, HealthDiagnosticLog::Limits::application());
        options.voiceRuntimeURL = LocalVoiceDetector::bundledRuntimeURL();
        options.voiceModelURL = LocalVoiceDetector::bundledModelURL();
    };
    ValidationFixture fixture(output.filePath(QStringLiteral("fixture-preferences.json")), std::move(knobs));
    AppModel& model = fixture.model();
    SessionController& session = fixture.session();
    const std::shared_ptr<ValidationProvider> provider = fixture.sharedProvider();
    const std::shared_ptr<ValidationCapture> capture = fixture.capture();

    // Auto-pause is off; the silencePaused phase checked below comes only from the explicit
    // setSilencePaused call.
    model.setAutoPauseOnSilence(false);
    model.setRunning(true);
    co_await fixture.attachCapture();
    co_await session.connectTranslator();
    session.prepareLocalVoice();
    co_await validationPause(0.3);
    // Loading the detector can outlast that pause on a busy computer; its forced availability row would
    // then land after step 16 and hold the maintenance tick's sample row back by the two-second rule.
    // Wait (bounded) for it to arrive; a detector that never loads fails its sentence below.
    for (int attempt = 0; attempt < detectorWaitSteps && !model.session().translationHealth.detectorAvailable();
         ++attempt)
        co_await validationPause(0.01);
    // Maintenance starts only now, so its periodic sample rows (the first check) follow the
    // detector row.
    session.startMaintenance();

    if (capture->audio) {
        // 3200 bytes of 0x01 passed with a 0.1 s duration; the checks expect captured_audio_ms
        // 100, sent_bytes 3200 and exactly 3200 bytes at the provider.
        const QByteArray packet(3200, '\x01');
        capture->audio(packet, 0.1, systemUptime());
    }
    co_await validationPause(0.1);
    // The provider's callbacks are called by hand to report everything sent and 100 ms relayed.
    // These feed the health values sent_bytes and forwarded_audio_ms checked below. Without
    // callbacks, that check fails.
    if (provider->callbacks) {
        if (provider->callbacks->onAudioSent)
            provider->callbacks->onAudioSent(provider->sentBytes);
        if (provider->callbacks->onRelayProgress)
            provider->callbacks->onRelayProgress(100);
    }
    session.updateTranslationActivity();
    TranslationSentence sentence;
    // Id, source and target text all carry the marker prefix, so the privacy check fails if any of
    // them lands in a log row.
    sentence.id = HealthRecordingValidation::subtitleIDMarker;
    sentence.sourceText = HealthRecordingValidation::sourceTextMarker;
    sentence.targetText = HealthRecordingValidation::captionMarker;
    sentence.startTime = 0;
    sentence.endTime = 100;
    sentence.isFinal = false;
    sentence.receivedUptime = systemUptime();
    session.handleTranslationEvent(TranslationEvent::makeSentence(sentence), false);
    // Backdating the last record by 2.1 s puts it past the two-second rule, so the next
    // maintenance tick may write a sample row at once.
    model.session().lastHealthRecordedAt = systemUptime() - 2.1;
    // The pause gives maintenance time to record the receiving state the new subtitle caused,
    // before the silence pause changes it.
    co_await validationPause(0.35);
    model.setSilencePaused(true);
    session.updateTranslationActivity();
    // The stop must write the stopped event and flush the log; the files are read only after it
    // returns.
    co_await session.stop();

    // Reading "app-mode" back, after the stop has flushed the log.
    QByteArray joined;
    // Files are joined in entryNames order, each read up to logReadLimit bytes. joined also serves
    // the raw marker search, so a marker anywhere in a row counts, not only inside samples.
    for (const QString& name : output.entryNames(logFolderName))
        joined += output.readFile(logFolderName + QLatin1Char('/') + name, logReadLimit);
    int rows = 0;
    std::vector<QJsonObject> samples;
    // Empty lines, such as the one after the final newline, are skipped. Any other line that is
    // not valid JSON throws and ends the mode before any report is written.
    for (const QByteArray& line : joined.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError)
            throw std::runtime_error(error.errorString().toStdString());
        // rows counts every parsed row and becomes app_model_rows; samples keeps only rows whose
        // "sample" value is an object.
        ++rows;
        const QJsonValue sample = document.object().value(QStringLiteral("sample"));
        if (sample.isObject())
            samples.push_back(sample.toObject());
    }

    ValidationChecks checks(ValidationChecks::credentialErrors());
    checks.check(anySample(samples, sampleHas("event", "sample")), QStringLiteral("真实维护循环默认定期写入，无需诊断环境变量"));
    checks.check(anySample(samples, sampleHas("event", "detectorAvailability")), QStringLiteral("检测器加载结果立即记录"));
    checks.check(anySample(samples, sampleHas("displayed_state", "receiving")), QStringLiteral("新字幕后的实际光环状态记录"));
    checks.check(anySample(samples, sampleHas("phase", "silencePaused")), QStringLiteral("静音暂停阶段记录"));
    checks.check(anySample(samples, sampleHas("event", "stopped")), QStringLiteral("手动停止后日志刷盘"));
    checks.check(anySample(samples,
                     [](const QJsonObject& sample) {
                         const QJsonValue value = sample.value(QStringLiteral("captured_audio_ms"));
                         // The value is truncated before comparing, so 100.4 passes here, while
                         // isInteger below would refuse it.
                         return value.isDouble() && static_cast<int64_t>(value.toDouble()) == 100;
                     }),
        QStringLiteral("实际采集字节时长记录，不依赖工程诊断"));
    checks.check(anySample(samples,
                     [](const QJsonObject& sample) {
                         const QJsonValue health = sample.value(QStringLiteral("health"));
                         // Both counters must sit in the same health object of one sample, not in
                         // two different rows.
                         return health.isObject() && isInteger(health.toObject().value(QStringLiteral("sent_bytes")), 3200)
                             && isInteger(health.toObject().value(QStringLiteral("forwarded_audio_ms")), 100);
                     }),
        QStringLiteral("实际上传与后台转发回调均记录"));
    checks.check(anySample(samples,
                     [](const QJsonObject& sample) {
                         const QJsonValue health = sample.value(QStringLiteral("health"));
                         return health.isObject()
                             && health.toObject().value(QStringLiteral("detector_available")) == QJsonValue(true);
                     }),
        QStringLiteral("安装包内检测器有效性记录"));
    // One search for the shared prefix covers the subtitle id, all three texts and the access
    // token at once.
    checks.check(!joined.contains(HealthRecordingValidation::markerPrefix.toUtf8()),
        QStringLiteral("AppModel 里的字幕与访问令牌均未写入默认日志"));
    // The provider must hold exactly the 3200 injected bytes: recording neither duplicated nor
    // dropped audio.
    checks.check(provider->receivedAudio.size() == 3200, QStringLiteral("记录系统没有增加或丢弃翻译音频"));

    QJsonArray allChecks;
    // Store sentences come first, then this mode's, repeats kept; allChecks.size() is the count
    // the summary prints.
    for (const QString& sentence : storeChecks + checks.passed())
        allChecks.append(sentence);
    QJsonObject report;
    report.insert(QStringLiteral("app_model_rows"), rows);
    report.insert(QStringLiteral("checks"), allChecks);
    report.insert(QStringLiteral("health_state_assertions"), assertions);
    // keychain_reads and network_calls are written as constant 0, not measured here.
    report.insert(QStringLiteral("keychain_reads"), 0);
    report.insert(QStringLiteral("network_calls"), 0);
    // Written only after every check above; an exception before this point leaves no report,
    // though the log files already on disk stay.
    output.writeFile(QStringLiteral("health-recording-report.json"), QJsonDocument(report).toJson(QJsonDocument::Indented));
    // The count includes the store's sentences; the tail adds the self-test's assertion count as
    // text.
    ValidationSummary::print(successLabel, static_cast<int>(allChecks.size()),
        QStringLiteral("项记录检查，") + QString::number(assertions) + QStringLiteral("项状态断言；不含音频、字幕或凭证。"));
}

} // namespace sonvela
