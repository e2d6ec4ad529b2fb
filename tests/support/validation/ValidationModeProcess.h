#pragma once

// Runs the application binary in one validation mode the way the mode tests need it: a private home, no session
// bus (nothing can reach a keychain) and, where the computer allows it, no network.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace sonvela::test {

struct ModeRun {
    int status = -1;
    QString out;
    QString err;
};

// Whether this computer lets a process drop into a network namespace of its own (no interface but an
// unconfigured loopback): the modes then run with no network at all.
inline bool canDropNetwork()
{
    static const bool allowed = [] {
        QProcess probe;
        probe.start(QStringLiteral("unshare"), { QStringLiteral("-rn"), QStringLiteral("true") });
        return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    }();
    return allowed;
}

// How a mode is run beyond its option and arguments.
struct ModeOptions {
    // Whole run, after which the process is killed and the status is -1.
    int timeoutMs = 60000;
    // Added to (or replacing) the test's own environment, after the private home is set.
    QProcessEnvironment extraEnvironment;
    // Whether the run may use the network (a loopback service of the test); otherwise it has none where the
    // computer allows that.
    bool network = false;
};

// `application option arguments...` with a private home.
inline ModeRun runMode(const QString& application, const QString& option, const QStringList& arguments,
    const QString& home, const ModeOptions& options = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("SONVELA_DIAGNOSTIC_TRACE_FILE"));
    environment.remove(QStringLiteral("SONVELA_LATENCY_DEBUG"));
    for (const QString& key : options.extraEnvironment.keys())
        environment.insert(key, options.extraEnvironment.value(key));
    process.setProcessEnvironment(environment);
    const QStringList command = QStringList { application, option } + arguments;
    if (!options.network && canDropNetwork())
        process.start(QStringLiteral("unshare"), QStringList { QStringLiteral("-rn") } + command);
    else
        process.start(command.first(), command.mid(1));
    EXPECT_TRUE(process.waitForFinished(options.timeoutMs)) << option.toStdString() << " did not end in time";
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        return { -1, QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError()) };
    }
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError()) };
}

// `application option directory`, at most 60 s.
inline ModeRun runMode(const QString& application, const QString& option, const QString& home, const QString& directory)
{
    return runMode(application, option, QStringList { directory }, home);
}

// The JSON object in a report file; empty when there is none.
inline QJsonObject readReport(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

} // namespace sonvela::test
