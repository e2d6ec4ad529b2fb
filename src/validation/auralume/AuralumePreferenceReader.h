#pragma once

#include <QString>

namespace sonvela {

// Reads a light-effect preference of a suite the way a restarted program does: a child process of this
// program's own executable, started with exactly the read option and the suite name, whose standard
// output is the answer (standard error is inherited).
class AuralumePreferenceReader {
public:
    struct Read {
        QString option;
        QString failureText; // the error when the child does not end with status 0
    };
    // "--auralume-preference-read": "ON" or "OFF".
    static Read enabled();
    // "--auralume-size-preference-read": "100", "125" or "150".
    static Read size();

    // How long a child may take to start and run; the caller's thread (the event loop) waits at most this
    // long, then the child is killed.
    static constexpr int timeoutMs = 15000;
    // More output than this is not a preference value: only the first bytes are kept.
    static constexpr qint64 outputLimit = 4096;

    // The child's output, trimmed of white space at both ends. A child that cannot start, exceeds the
    // time-out (it is killed), ends with another status, or prints something that is not UTF-8 fails
    // with a NativeValidation error carrying the failure text.
    static QString run(const Read& read, const QString& suiteName, const QString& executable = {});
};

} // namespace sonvela
