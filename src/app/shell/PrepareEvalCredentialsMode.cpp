#include "app/shell/PrepareEvalCredentialsMode.h"

#include <cstdio>
#include <unistd.h>

namespace sonvela {

namespace {

void writeLine(int fd, const QString& text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::fflush(nullptr);
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t count = ::write(fd, line.constData() + done, static_cast<size_t>(line.size() - done));
        if (count <= 0)
            return;
        done += count;
    }
}

} // namespace

int PrepareEvalCredentialsMode::run(const CredentialStore::Options& options)
{
    try {
        const CredentialStore::Invocation result = CredentialStore::invoke(QStringLiteral("prepare-eval-credentials"), std::nullopt, options);
        if (result.status != 0)
            throw CredentialStore::error(result);
        writeLine(STDOUT_FILENO, successLine);
        return 0;
    } catch (const std::exception& failure) {
        writeLine(STDERR_FILENO, failurePrefix + QString::fromUtf8(failure.what()));
        return 1;
    }
}

} // namespace sonvela
