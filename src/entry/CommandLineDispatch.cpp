#include "entry/CommandLineDispatch.h"

#include "app/model/AppModel.h"
#include "app/model/AuralumePreferences.h"
#include "app/shell/ConsoleOutput.h"
#include "app/shell/PrepareEvalCredentialsMode.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/SonvelaVersion.h"
#include "core/async/TaskSpawner.h"
#include "core/base/CredentialError.h"
#include "platform/dbus/ReopenChannel.h"
#include "validation/account/AccountSessionValidation.h"
#include "validation/account/AccountStartupValidation.h"
#include "validation/account/PublicClientValidation.h"
#include "validation/adjustment/SubtitleAdjustmentValidation.h"
#include "validation/auralume/AuralumeFinalPaletteValidation.h"
#include "validation/auralume/AuralumeValidation.h"
#include "validation/desktop/SubtitleDesktopValidation.h"
#include "validation/display/SubtitleDisplayValidation.h"
#include "validation/finalui/SubtitleFinalUIValidation.h"
#include "validation/harness/ValidationMode.h"
#include "validation/health/HealthRecordingMode.h"
#include "validation/health/TranslationHealthMode.h"
#include "validation/history/SubtitleHistoryValidation.h"
#include "validation/quiet/QuietAudioValidation.h"
#include "validation/recommendations/SubtitleDisplayRecommendationValidation.h"
#include "validation/recovery/ContentRecoveryValidation.h"
#include "validation/recovery/IdleRecoveryValidation.h"
#include "validation/silence/InitialSilenceValidation.h"
#include "validation/status/StatusStylesValidation.h"
#include "validation/transition/MainWindowTransitionValidation.h"

#include <QCoreApplication>
#include <memory>

namespace sonvela {

CommandLineDispatch::CommandLineDispatch(std::vector<CommandLineMode> table)
    : m_table(std::move(table))
{
}

namespace {

CredentialError invalidSuite(const QString& suite)
{
    return CredentialError::message(QStringLiteral("偏好套件名称无效：") + suite);
}

// The row of a validation mode. Validation modes are reached only from here: add a mode's row at its
// place in applicationTable() with `table.push_back(validationRow(TheValidation::mode()));`.
[[maybe_unused]] CommandLineMode validationRow(const ValidationMode& mode)
{
    CommandLineMode row;
    row.option = mode.option;
    row.argumentCount = mode.argumentCount;
    row.failurePrefix = mode.failurePrefix;
    if (mode.run) {
        row.kind = CommandLineModeKind::task;
        row.taskEntry = mode.run;
    } else {
        row.kind = CommandLineModeKind::synchronous;
        row.entry = mode.runSynchronously;
        // The synchronous validations render views into files.
        row.rendersOffscreen = true;
    }
    return row;
}

// Ends a task mode with its own exit status, without a failure line.
struct ModeExitStatus {
    int status;
};

// The live public-client run is the one mode that uses the user's keyring and account: it runs only as
// the single instance (held until the process ends) and ends with status 2 when another copy runs.
CommandLineMode publicClientRow()
{
    CommandLineMode row = validationRow(PublicClientValidation::mode());
    row.taskEntry = [](QStringList arguments) -> QCoro::Task<void> {
        SingleInstance::Options options;
        options.directory = SingleInstance::defaultDirectory();
        options.activate = [](qint64 pid) { ReopenChannel::post(pid); };
        const auto guard = std::make_shared<SingleInstance>(options);
        if (!guard->acquireOrActivateExisting())
            throw ModeExitStatus { 2 };
        co_await PublicClientValidation::run(std::move(arguments));
    };
    return row;
}

// The login view check: the application's scenes, offline, with the sign-in sheet and its message shown
// for inspection; the process lives until the user quits.
CommandLineMode loginCheckRow()
{
    CommandLineMode row;
    row.option = CommandLineDispatch::loginCheckOption;
    row.kind = CommandLineModeKind::scenes;
    row.prepareModel = [](AppModel& model) {
        model.setLoginMessage(CommandLineDispatch::loginCheckMessage);
        model.setShowingLogin(true);
    };
    return row;
}

// The description of what a mode threw: the one-message errors' sentence, otherwise what() (every error
// of this program carries its description there, in UTF-8).
QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CredentialError& failure) {
        return failure.errorDescription();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

// The body of a task row; its status is set once the entry has ended.
QCoro::Task<void> runTaskBody(CommandLineMode mode, QStringList arguments, std::shared_ptr<std::optional<int>> status)
{
    std::exception_ptr failure;
    std::optional<int> ownStatus;
    try {
        co_await mode.taskEntry(arguments);
    } catch (const ModeExitStatus& exit) {
        ownStatus = exit.status;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        ConsoleOutput::writeFailureLine(mode.failurePrefix, describe(failure));
    *status = ownStatus.value_or(failure ? 1 : 0);
    QCoreApplication::exit(**status);
}

} // namespace

std::vector<CommandLineMode> CommandLineDispatch::applicationTable()
{
    std::vector<CommandLineMode> table;
    // The scene validation wins over every other option.
    table.push_back(validationRow(MainWindowTransitionValidation::sceneMode()));
    table.push_back(validationRow(SubtitleDisplayRecommendationValidation::mode()));
    // The light-effect validation starts this program with these two to read a scratch suite; the
    // value is the only thing written to standard output.
    table.push_back({ QStringLiteral("--auralume-preference-read"), 1, CommandLineModeKind::synchronous,
        [](const QStringList& arguments) {
            const std::optional<bool> enabled = AuralumePreferences::enabledInSuite(arguments.at(0));
            if (!enabled)
                throw invalidSuite(arguments.at(0));
            ConsoleOutput::writeStandardOutputLine(*enabled ? QStringLiteral("ON") : QStringLiteral("OFF"));
        },
        preferenceReadFailurePrefix });
    table.push_back({ QStringLiteral("--auralume-size-preference-read"), 1, CommandLineModeKind::synchronous,
        [](const QStringList& arguments) {
            const std::optional<AuralumeSize> size = AuralumePreferences::sizeInSuite(arguments.at(0));
            if (!size)
                throw invalidSuite(arguments.at(0));
            ConsoleOutput::writeStandardOutputLine(QString::number(percent(*size)));
        },
        preferenceReadFailurePrefix });
    table.push_back(validationRow(AuralumeFinalPaletteValidation::mode()));
    table.push_back(validationRow(AuralumeValidation::mode()));
    table.push_back(validationRow(MainWindowTransitionValidation::mode()));
    table.push_back(validationRow(SubtitleDesktopValidation::mode()));
    table.push_back(validationRow(SubtitleAdjustmentValidation::mode()));
    table.push_back(validationRow(SubtitleFinalUIValidation::mode()));
    table.push_back(validationRow(SubtitleHistoryValidation::mode()));
    table.push_back(validationRow(StatusStylesValidation::mode(SonvelaVersion::display())));
    table.push_back(validationRow(HealthRecordingMode::mode()));
    table.push_back(validationRow(InitialSilenceValidation::mode()));
    table.push_back(validationRow(TranslationHealthMode::mode()));
    table.push_back(validationRow(AccountSessionValidation::mode()));
    table.push_back(validationRow(AccountStartupValidation::mode()));
    table.push_back(loginCheckRow());
    table.push_back(validationRow(ContentRecoveryValidation::mode()));
    table.push_back(validationRow(QuietAudioValidation::mode()));
    table.push_back(validationRow(IdleRecoveryValidation::mode()));
    table.push_back(validationRow(SubtitleDisplayValidation::mode()));
    table.push_back({ QStringLiteral("--prepare-eval-credentials"), 0, CommandLineModeKind::synchronous,
        [](const QStringList&) { PrepareEvalCredentialsMode::perform(CredentialStore::defaultOptions()); },
        PrepareEvalCredentialsMode::failurePrefix });
    table.push_back(publicClientRow());
    return table;
}

CommandLineDecision CommandLineDispatch::decide(const QStringList& arguments) const
{
    for (const CommandLineMode& mode : m_table) {
        const qsizetype position = arguments.indexOf(mode.option);
        if (position < 0 || position + mode.argumentCount >= arguments.size())
            continue;
        return { mode, arguments.mid(position + 1, mode.argumentCount) };
    }
    return {};
}

int CommandLineDispatch::runSynchronous(const CommandLineMode& mode, const QStringList& arguments)
{
    try {
        mode.entry(arguments);
        return 0;
    } catch (...) {
        ConsoleOutput::writeFailureLine(mode.failurePrefix, describe(std::current_exception()));
    }
    return 1;
}

int CommandLineDispatch::runTask(const CommandLineMode& mode, const QStringList& arguments)
{
    auto status = std::make_shared<std::optional<int>>();
    spawnTask(QCoreApplication::instance(), [mode, arguments, status](CancellationToken) {
        return runTaskBody(mode, arguments, status);
    });
    QCoreApplication::exec();
    // The event loop returned without the task's word (for instance when something else quit it).
    return status->value_or(1);
}

} // namespace sonvela
