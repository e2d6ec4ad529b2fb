#pragma once

#include <QString>

namespace sonvela {

// Lines for standard output and standard error, each written as one string with one write call after
// stdio has been flushed, so a reader never sees a line cut in two by other output.
class ConsoleOutput {
public:
    static void writeLine(int fd, const QString& text);
    static void writeStandardOutputLine(const QString& text);
    // The failure line of a command-line mode: the prefix, the description and one newline.
    static void writeFailureLine(const QString& prefix, const QString& description);
};

} // namespace sonvela
