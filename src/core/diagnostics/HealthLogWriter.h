#pragma once

#include "core/diagnostics/HealthDiagnosticLog.h"

#include <QByteArray>
#include <QString>

#include <chrono>

namespace sonvela {

// The file work for one health row: checks the folder, removes expired files, picks today's segment,
// appends the line and prunes the oldest files down to the total limit. Runs on the log's worker (tests
// call it directly). Only names matching "health-yyyyMMdd-NNNN.jsonl" are log files; nothing else in the
// folder is counted, removed or written.
class HealthLogWriter {
public:
    enum class Result {
        written,
        // A log file (or the target) is not a regular file of the user with one link, or cannot be opened.
        unsafeFile,
        // The folder is not a real directory of the user, or its mode cannot be set to 0700.
        directory,
        // The line is longer than a file may be, or the total limit is below the file limit.
        encoding,
        // Not all bytes could be appended (the file is cut back to its size before), or today is full.
        write,
        folderCreation,
        listing,
        removal,
    };

    // The day text of a date's UTC calendar day, "yyyyMMdd".
    static QString dayText(std::chrono::system_clock::time_point date);
    // A log file's name: "health-<day>-<segment, four digits>.jsonl".
    static QString fileName(const QString& day, int segment);

    // Writes the line (ending in a line feed) for a row dated `date` into the folder.
    static Result write(const QString& directory, const HealthDiagnosticLog::Limits& limits, const QByteArray& line,
        std::chrono::system_clock::time_point date);
};

} // namespace sonvela
