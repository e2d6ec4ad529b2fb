/*
 * Writes each line to a raw file descriptor in a loop that retries after a signal interruption and
 * stops silently on any other error or on a write that reports zero bytes.
 */
#include "app/shell/ConsoleOutput.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace sonvela {

void ConsoleOutput::writeLine(int fd, const QString& text)
{
    const QByteArray line = text.toUtf8() + '\n';
    // Flushes every stdio stream first, so text still buffered there comes out before this line.
    std::fflush(nullptr);
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t count = ::write(fd, line.constData() + done, static_cast<size_t>(line.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        done += count;
    }
}

void ConsoleOutput::writeStandardOutputLine(const QString& text)
{
    writeLine(STDOUT_FILENO, text);
}

void ConsoleOutput::writeFailureLine(const QString& prefix, const QString& description)
{
    writeLine(STDERR_FILENO, prefix + description);
}

} // namespace sonvela
