#pragma once

#include "core/base/CredentialError.h"
#include "core/session/TencentCredentials.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <stop_token>

namespace sonvela {

// The client of the credential broker, the separate program that keeps the user's Tencent Cloud
// credentials in the Secret Service. Every invocation checks the broker first: it must sit at its fixed
// place with no symbolic link on the way, every folder and the file owned by the user or root and not
// writable by group or others, and its SHA-256 must be the one pinned into this build; the descriptor
// that was checked is the one executed, so the file cannot be swapped in between. The broker runs with
// an empty environment (only the session-bus address, to reach the Secret Service) and no descriptor of
// this process but its standard input, output and error; it gets its input on standard input, and its
// standard output and standard error are read together, bounded in time. The broker never outlives the
// call: a call that ends (by its time limit, by being given up, by a failure) kills and reaps it, and
// the process ending takes it along (it gets SIGKILL when the thread that started it ends, and that
// thread stays in the call until the broker has been reaped). Blocking: run it off the main thread where
// a window must stay responsive.
class CredentialStore {
public:
    struct Options {
        // The folder holding the broker ("…/sonvela-libexec").
        QString folder;
        // Lower-case hexadecimal SHA-256 of the executable.
        QByteArray expectedDigest;
        // Passed on as DBUS_SESSION_BUS_ADDRESS; none passes nothing.
        std::optional<QByteArray> sessionBusAddress;
        // A broker still running after this long is killed.
        double timeoutSeconds = 30;
        // A stop requested here gives the call up: the broker is killed and reaped, and the call throws.
        std::stop_token giveUp;
        // Each output stream keeps at most this many bytes; the rest is read and dropped.
        qsizetype outputLimit = 1024 * 1024;
    };

    struct Invocation {
        int status = 0;
        QByteArray standardOutput;
        QByteArray standardError;
    };

    // The fixed place: $XDG_DATA_HOME/sonvela-libexec/sonvela-credential-broker, beside the data folder
    // (never inside it: a new user is told apart by the data folder not existing yet), the digest pinned
    // at build time and this session's bus address.
    static Options defaultOptions();
    static QString folder();
    static QString executable(const QString& folder);
    static constexpr int nothingStoredStatus = 10;

    // Checks and runs the broker with the command word; throws CredentialError, or std::system_error
    // when the process cannot be launched.
    static Invocation invoke(const QString& command, const std::optional<QByteArray>& input, const Options& options);
    // The error of a failed invocation: the broker's trimmed standard error, or the status.
    static CredentialError error(const Invocation& invocation);

    static std::optional<TencentCredentials> load(const Options& options);
    static void save(const TencentCredentials& credentials, const Options& options);
};

} // namespace sonvela
