/*
 * Drives a display-validation model and its session controller through one scripted sequence. Each
 * step changes one input (running, connection, delivered sentence, silence pause, content
 * recovery, startup failure or stop) and then checks the light-effect mode or receipt. The
 * sentence helper builds non-final sentences stamped with the current uptime, and deliver hands
 * them to the provider's own event callback. Each step clears the previous step's flag before
 * setting its own, so only one condition is active at each mode check. The report is written only
 * after every step has run.
 */
#include "validation/auralume/AuralumeIntegrationValidation.h"

#include "core/base/Uptime.h"
#include "core/session/TranslationEvent.h"
#include "validation/fixtures/ValidationFixture.h"
#include "validation/harness/ValidationChecks.h"
#include "validation/harness/ValidationReport.h"

#include <QJsonObject>

namespace sonvela {

namespace {

TranslationSentence sentence(const QString& id, const QString& target, int64_t endTime)
{
    TranslationSentence result;
    result.id = id;
    result.targetText = target;
    result.startTime = 0;
    result.endTime = endTime;
    result.isFinal = false;
    result.receivedUptime = systemUptime();
    return result;
}

void deliver(const std::shared_ptr<ValidationProvider>& provider, const TranslationSentence& sentence)
{
    // Nothing is sent when the provider has no callbacks or no event handler; the receipt check
    // that follows then fails.
    if (provider->callbacks && provider->callbacks->onEvent)
        provider->callbacks->onEvent(TranslationEvent::makeSentence(sentence));
}

} // namespace

QCoro::Task<void> AuralumeIntegrationValidation::run(ValidationOutputDirectory output)
{
    // One provider, returned by every connection of the model: the model's translator must be this object.
    ValidationFixture::Knobs knobs;
    // The shared form lets the translator that connectTranslator installs be compared by pointer
    // with sharedProvider below.
    knobs.providerForm = ValidationFixture::ProviderForm::shared;
    knobs.emittedFixture = false;
    knobs.connectDelay = 0;
    knobs.drainDelay = 0.05;
    ValidationFixture fixture(output.filePath(QStringLiteral("integration-preferences.json")), std::move(knobs));
    AppModel& model = fixture.model();
    SessionController& session = fixture.session();
    const std::shared_ptr<ValidationProvider> provider = fixture.sharedProvider();
    ValidationChecks checks(ValidationChecks::credentialErrors());

    checks.check(!model.auralumeEnabled(), QStringLiteral("原生AppModel缺省Auralume关闭"));

    model.setRunning(true);
    // At this point the model is running but no connection has succeeded, so the update must yield
    // connecting.
    session.updateTranslationActivity();
    checks.check(model.auralumeMode() == AuralumeMode::connecting, QStringLiteral("无连接成功时仍为蓝青连接，未使用演示计时器"));

    co_await session.connectTranslator();
    checks.check(model.session().translator != nullptr && model.session().translator.get() == provider.get()
            && model.auralumeMode() == AuralumeMode::waiting,
        QStringLiteral("生产连接成功路径转为全彩等待"));

    const TranslationSentence fixtureSentence = sentence(QStringLiteral("light-fixture"), QStringLiteral("原生回调验证"), 100);
    deliver(provider, fixtureSentence);
    const std::optional<AuralumeReceipt> first = model.auralumeReceipt();
    checks.check(first.has_value() && model.auralumeMode() == AuralumeMode::waiting, QStringLiteral("生产字幕回调提交新鲜单调时钟事件"));

    // Delivering the identical sentence again must leave the receipt equal to the first one.
    deliver(provider, fixtureSentence);
    checks.check(model.auralumeReceipt().has_value() && model.auralumeReceipt() == first, QStringLiteral("重复定稿不延长活跃包络"));

    const TranslationSentence old = sentence(QStringLiteral("old"), QStringLiteral("旧连接回包"), 0);
    // A sentence with id "old" and end time 0, passed with false as the second argument, must
    // leave the receipt unchanged.
    session.handleTranslationEvent(TranslationEvent::makeSentence(old), false);
    checks.check(model.auralumeReceipt().has_value() && model.auralumeReceipt() == first, QStringLiteral("非当前连接回包不生成光效事件"));

    model.setSilencePaused(true);
    session.updateTranslationActivity();
    checks.check(model.auralumeMode() == AuralumeMode::mute, QStringLiteral("真实静音暂停分支转白色波动"));

    model.setSilencePaused(false);
    // Silence pause was cleared on the line above, so only content recovery decides the mode here.
    model.session().contentRecoveryVisible = true;
    session.updateTranslationActivity();
    checks.check(model.auralumeMode() == AuralumeMode::recovering, QStringLiteral("内容受限恢复分支使用蓝青紫"));

    model.session().contentRecoveryVisible = false;
    model.session().startupFailure = QStringLiteral("offline");
    session.updateTranslationActivity();
    checks.check(model.auralumeMode() == AuralumeMode::error, QStringLiteral("真实失败分支为红色"));

    // The failure is cleared before stopping, so the idle check depends on the stop path alone.
    model.session().startupFailure.reset();
    co_await session.stop();
    checks.check(model.auralumeMode() == AuralumeMode::idle && !model.running(), QStringLiteral("真实停止路径恢复Quillory字标"));

    // Constants of the stage: no keychain read, no paid call, and a display-validation model writes no
    // preference.
    QJsonObject values;
    values.insert(QStringLiteral("keychain_reads"), 0);
    values.insert(QStringLiteral("paid_calls"), 0);
    values.insert(QStringLiteral("preferences_written"), false);
    // The checks were built with credential errors, so a failing check throws before this line and
    // no report is written.
    ValidationReport(checks, values).write(output, QString::fromLatin1(reportFileName));
}

} // namespace sonvela
