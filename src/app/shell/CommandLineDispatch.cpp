#include "app/shell/CommandLineDispatch.h"

#include "app/model/AuralumePreferences.h"
#include "app/shell/ConsoleOutput.h"
#include "app/shell/PrepareEvalCredentialsMode.h"
#include "core/async/TaskSpawner.h"
#include "core/base/CredentialError.h"
#include "validation/auralume/AuralumeFinalPaletteValidation.h"
#include "validation/auralume/AuralumeValidation.h"
#include "validation/harness/ValidationMode.h"
#include "validation/health/HealthRecordingMode.h"
#include "validation/quiet/QuietAudioValidation.h"
#include "validation/silence/InitialSilenceValidation.h"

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
    }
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
    try {
        co_await mode.taskEntry(arguments);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        ConsoleOutput::writeFailureLine(mode.failurePrefix, describe(failure));
    *status = failure ? 1 : 0;
    QCoreApplication::exit(**status);
}

} // namespace

std::vector<CommandLineMode> CommandLineDispatch::applicationTable()
{
    std::vector<CommandLineMode> table;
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
    table.push_back(validationRow(HealthRecordingMode::mode()));
    table.push_back(validationRow(InitialSilenceValidation::mode()));
    table.push_back(validationRow(QuietAudioValidation::mode()));
    table.push_back({ QStringLiteral("--prepare-eval-credentials"), 0, CommandLineModeKind::synchronous,
        [](const QStringList&) { PrepareEvalCredentialsMode::perform(CredentialStore::defaultOptions()); },
        PrepareEvalCredentialsMode::failurePrefix });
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
