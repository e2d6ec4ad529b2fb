/*
 * Runs the broker's "prepare-eval-credentials" command with an empty second argument. perform
 * turns a non-zero status into the broker client's thrown error, and run wraps perform into an
 * exit code.
 */
#include "app/shell/PrepareEvalCredentialsMode.h"

#include "app/shell/ConsoleOutput.h"

namespace sonvela {

void PrepareEvalCredentialsMode::perform(const CredentialStore::Options& options)
{
    const CredentialStore::Invocation result = CredentialStore::invoke(QStringLiteral("prepare-eval-credentials"), std::nullopt, options);
    if (result.status != 0)
        throw CredentialStore::error(result);
    ConsoleOutput::writeStandardOutputLine(successLine);
}

int PrepareEvalCredentialsMode::run(const CredentialStore::Options& options)
{
    try {
        perform(options);
        return 0;
    } catch (const std::exception& failure) {
        ConsoleOutput::writeFailureLine(failurePrefix, QString::fromUtf8(failure.what()));
        return 1;
    }
}

} // namespace sonvela
