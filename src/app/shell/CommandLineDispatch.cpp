#include "app/shell/CommandLineDispatch.h"

#include "app/model/AuralumePreferences.h"
#include "app/shell/ConsoleOutput.h"
#include "app/shell/PrepareEvalCredentialsMode.h"
#include "core/base/CredentialError.h"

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
    } catch (const CredentialError& failure) {
        ConsoleOutput::writeFailureLine(mode.failurePrefix, failure.errorDescription());
    } catch (const std::exception& failure) {
        ConsoleOutput::writeFailureLine(mode.failurePrefix, QString::fromUtf8(failure.what()));
    }
    return 1;
}

} // namespace sonvela
