#include "app/shell/CommandLineDispatch.h"

#include "app/shell/ConsoleOutput.h"
#include "app/shell/PrepareEvalCredentialsMode.h"
#include "core/base/CredentialError.h"

namespace sonvela {

CommandLineDispatch::CommandLineDispatch(std::vector<CommandLineMode> table)
    : m_table(std::move(table))
{
}

std::vector<CommandLineMode> CommandLineDispatch::applicationTable()
{
    std::vector<CommandLineMode> table;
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
