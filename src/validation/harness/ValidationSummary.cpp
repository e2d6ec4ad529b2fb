/*
 * Builds the summary line and writes it to standard output with raw write calls, flushing stdio
 * first so earlier buffered output comes before it.
 */
#include "validation/harness/ValidationSummary.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace sonvela::ValidationSummary {

QString line(const QString& label, int count, const QString& tail)
{
    return label + QString::number(count) + tail;
}

void print(const QString& label, int count, const QString& tail)
{
    const QByteArray bytes = line(label, count, tail).toUtf8() + '\n';
    std::fflush(nullptr);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        // EINTR retries; a partial write advances done; any other error, or zero bytes, returns
        // silently.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += written;
    }
}

} // namespace sonvela::ValidationSummary
