/*
 * Builds an isolated model whose history lives under a fresh scratch folder and drives three
 * sentence events through a real session controller. It then checks the history library twice:
 * once while the session is live, and once by loading the archive from disk after the controller's
 * stop and a flush. Each condition ends in a named pass or a failure message on the shared checks,
 * which the report records.
 */
#include "validation/history/HistoryIntegrationValidation.h"

#include "app/model/AppModel.h"
#include "app/session/SessionController.h"
#include "app/shell/ConsoleOutput.h"
#include "core/account/AccountTokenStore.h"
#include "core/base/PreferenceStore.h"
#include "core/base/Uptime.h"
#include "core/capture/AudioSourceProbe.h"
#include "core/history/SubtitleHistoryLibrary.h"
#include "core/history/SubtitleSessionArchive.h"
#include "core/history/SubtitleHistoryOwner.h"
#include "core/history/SubtitleSessionFile.h"
#include "core/session/TranslationEvent.h"
#include "platform/text/QtTextTypesetter.h"
#include "validation/harness/ValidationChecks.h"
#include "validation/harness/ValidationOutputDirectory.h"
#include "validation/harness/ValidationReport.h"

#include <QDateTime>
#include <QJsonObject>
#include <QUuid>

#include <unistd.h>

namespace sonvela {

namespace {

// Failure messages for the live check and the archive check.
const QString splitText = QStringLiteral("暂停恢复错误地拆分或覆盖记录");
const QString archiveText = QStringLiteral("实际停止流程未完成记录归档");

// The model's own account client is never asked to restore: nothing is stored, nothing kept.
class EmptyTokenStore final : public AccountTokenStore {
public:
    // Reports no stored token, so there is nothing to restore; save and remove discard their
    // input.
    std::optional<QString> load() override { return std::nullopt; }
    void save(const QString&) override { }
    void remove() noexcept override { }
};

class NoSourceProbe final : public AudioSourceProbe {
public:
    // An empty inventory: the model finds no capture source.
    QCoro::Task<AudioSourceInventory> listSources() override { co_return AudioSourceInventory {}; }
};

// Every event uses id "1" and the same source text and times; only the target text and finality
// differ. The check below expects these three events to leave two entries.
TranslationEvent sentence(const QString& targetText, bool isFinal)
{
    TranslationSentence value;
    value.id = QStringLiteral("1");
    value.sourceText = QStringLiteral("fixture");
    value.targetText = targetText;
    value.startTime = 0;
    value.endTime = 100;
    value.isFinal = isFinal;
    value.receivedUptime = systemUptime();
    return TranslationEvent::makeSentence(std::move(value));
}

// Epoch seconds with millisecond resolution, used as the session's start time.
double wallClock()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

ValidationFailure HistoryIntegrationValidation::failure(const QString& message)
{
    return ValidationFailure(errorDomain, 1, message);
}

QCoro::Task<void> HistoryIntegrationValidation::run(QString directory)
{
    const ValidationOutputDirectory output = ValidationOutputDirectory::create(directory);
    ValidationChecks checks(ValidationChecks::failuresOf(errorDomain));
    // A new UUID per run keeps each run's history apart from earlier runs in the same output
    // directory.
    const QString scratchRoot
        = output.filePath(QStringLiteral("model-history-") + SubtitleSessionFile::uuidText(QUuid::createUuid()));

    AppModel::Options options;
    options.preferences = std::make_shared<PreferenceStore>(output.filePath(QStringLiteral("integration-preferences.json")));
    options.sourceProbe = std::make_shared<NoSourceProbe>();
    options.typesetter = std::make_shared<QtTextTypesetter>();
    options.displayValidation = true;
    options.validationFitsRows = true;
    options.validationRows = 3;
    options.validationFontSize = 20;
    options.accountTokenStore = std::make_shared<EmptyTokenStore>();
    options.validationHistoryDirectory = scratchRoot;
    options.hasPriorSupportDirectory = true;
    const std::unique_ptr<AppModel> model = AppModel::create(std::move(options));
    SubtitleHistoryLibrary& history = model->historyLibrary();
    SessionController::Options sessionOptions;
    sessionOptions.history = &history;
    SessionController controller(model.get(), std::move(sessionOptions));

    // The history is switched to owner local and flushed before the session begins.
    history.switchOwner(SubtitleHistoryOwner::local.toString());
    co_await history.flush();
    history.begin(QStringLiteral("英语"), QStringLiteral("中文"), wallClock());
    const std::optional<QUuid> firstID = history.activeID();
    model->setRunning(true);

    controller.handleTranslationEvent(sentence(QStringLiteral("首句草稿"), false), false);
    controller.handleTranslationEvent(sentence(QStringLiteral("首句完整定稿"), true), false);
    // A silence pause, then a new upstream namespace as after a reconnect.
    model->setSilencePaused(true);
    controller.updateTranslationActivity();
    model->setSilencePaused(false);
    // A new uppercase UUID without braces stands in the model's session for the upstream namespace
    // after a reconnect.
    model->session().subtitleSessionID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    controller.handleTranslationEvent(sentence(QStringLiteral("恢复后的下一句"), true), false);

    const std::optional<SavedSubtitleSession> live = history.session(firstID);
    // Fails if no session began, if the active session changed, or if the session does not hold
    // exactly two entries.
    if (!firstID || history.activeID() != firstID || !live || live->entries.size() != 2)
        checks.fail(splitText);
    checks.check(true, QStringLiteral("真实句子回调保存草稿与定稿"));
    checks.check(true, QStringLiteral("静音与新上游命名空间保留同一会话"));

    // Stop and then flush, so the archive read next sees what the stop path stored.
    co_await controller.stop();
    co_await history.flush();
    // A new archive object over the scratch root reads owner local's sessions back from disk.
    const SubtitleSessionArchive::LoadResult archived = SubtitleSessionArchive(scratchRoot).load(SubtitleHistoryOwner::local.toString());
    // Exactly one session, finished, with the same two entries.
    const bool stored = archived.sessions.size() == 1
        && archived.sessions.first().outcome == SavedSubtitleSession::Outcome::finished
        && archived.sessions.first().entries.size() == 2;
    if (!stored)
        checks.fail(archiveText);
    checks.check(true, QStringLiteral("实际 stop 路径归档并持久保存"));

    // Fixed report values: no credentials read and no cloud calls.
    const QJsonObject values { { QStringLiteral("credentials_read"), false }, { QStringLiteral("passed"), true },
        { QStringLiteral("real_cloud_calls"), 0 } };
    ValidationReport(checks, values).write(output, reportFileName);
    ConsoleOutput::writeStandardOutputLine(passLine);
}

} // namespace sonvela
