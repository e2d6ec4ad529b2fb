/*
 * Defines the history-library mode. runMode takes the directory argument and runs the first stage,
 * then the integration stage, in that same directory; a throw in the first stage means the second
 * never starts.
 */
#include "validation/history/SubtitleHistoryValidation.h"

#include "validation/harness/ValidationRun.h"
#include "validation/history/HistoryIntegrationValidation.h"
#include "validation/history/HistoryInterfaceRenders.h"
#include "validation/history/HistoryLibraryScenarios.h"

#include <QJsonObject>

namespace sonvela {

ValidationFailure SubtitleHistoryValidation::failure(const QString& message)
{
    return ValidationFailure(errorDomain, 1, message);
}

ValidationMode SubtitleHistoryValidation::mode()
{
    return { option, 1, failurePrefix, &SubtitleHistoryValidation::runMode, {} };
}

QCoro::Task<void> SubtitleHistoryValidation::runMode(QStringList arguments)
{
    const QString directory = arguments.at(0);
    co_await run(directory);
    co_await HistoryIntegrationValidation::run(directory);
}

QCoro::Task<void> SubtitleHistoryValidation::run(QString directory)
{
    const ValidationRun::Definition definition { reportFileName, QStringLiteral("字幕记录库验证通过："),
        QStringLiteral(" 项，真实磁盘恢复、导出、删除与深浅外观通过。"), ValidationChecks::failuresOf(errorDomain) };
    // The scenarios object lives for the whole body, so the second store stays valid while the
    // history window is rendered from it.
    const ValidationRun::Body body = [](ValidationRun& run) -> QCoro::Task<QJsonObject> {
        HistoryLibraryScenarios scenarios(run);
        co_await scenarios.perform();
        std::function<HistoryRenderAccount()> makeAccount = &HistoryRenderAccount::make;
        co_await HistoryInterfaceRenders::renderInterfaces(run, scenarios.secondStore(), makeAccount);
        // verifyWindowTransitions throws on drift, so the transitions sentence is recorded as
        // passed only after it returns.
        co_await HistoryInterfaceRenders::verifyWindowTransitions();
        run.checks().check(true, HistoryInterfaceRenders::transitionsSentence);
        co_return QJsonObject { { QStringLiteral("credentials_read"), false }, { QStringLiteral("passed"), true },
            { QStringLiteral("real_cloud_calls"), 0 } };
    };
    co_await ValidationRun::perform(definition, directory, body);
}

} // namespace sonvela
