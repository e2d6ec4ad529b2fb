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

// `application option directory`, at most 60 s.
inline ModeRun runMode(const QString& application, const QString& option, const QString& home, const QString& directory)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("SONVELA_DIAGNOSTIC_TRACE_FILE"));
    environment.remove(QStringLiteral("SONVELA_LATENCY_DEBUG"));
    process.setProcessEnvironment(environment);
    const QStringList command = { application, option, directory };
    if (canDropNetwork())
        process.start(QStringLiteral("unshare"), QStringList { QStringLiteral("-rn") } + command);
    else
        process.start(command.first(), command.mid(1));
    EXPECT_TRUE(process.waitForFinished(60000));
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError()) };
}

// The JSON object in a report file; empty when there is none.
inline QJsonObject readReport(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

} // namespace sonvela::test
