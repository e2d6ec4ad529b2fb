#pragma once

// Runs the application binary in one validation mode the way the mode tests need it: a private home, no session
// bus (nothing can reach a keychain) and, where the computer allows it, no network.

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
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
    // From the start of the process to its end (or its kill).
    qint64 wallTimeMs = 0;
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
    QProcessEnvironment extraEnvironment = {};
    // Whether the run may use the network (a loopback service of the test); otherwise it has none where the
    // computer allows that.
    bool network = false;
    // The backing scale of the run's screens (QT_SCALE_FACTOR), unless the extra environment names one; 0: the
    // test's own.
    int scaleFactor = 0;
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
    if (options.scaleFactor > 0)
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(options.scaleFactor));
    for (const QString& key : options.extraEnvironment.keys())
        environment.insert(key, options.extraEnvironment.value(key));
    process.setProcessEnvironment(environment);
    const QStringList command = QStringList { application, option } + arguments;
    QElapsedTimer clock;
    clock.start();
    if (!options.network && canDropNetwork())
        process.start(QStringLiteral("unshare"), QStringList { QStringLiteral("-rn") } + command);
    else
        process.start(command.first(), command.mid(1));
    EXPECT_TRUE(process.waitForFinished(options.timeoutMs)) << option.toStdString() << " did not end in time";
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        return { -1, QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError()), clock.elapsed() };
    }
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError()),
        clock.elapsed() };
}

// One mode of an application binary as a test runs it, perhaps several times: the program, the option and the
// run's options stay; the private home and the arguments change from run to run.
struct ApplicationMode {
    QString application;
    QString option;
    ModeOptions options = {};

    ModeRun run(const QString& home, const QStringList& arguments) const
    {
        return runMode(application, option, arguments, home, options);
    }
};

// `application option directory`, at most 60 s.
inline ModeRun runMode(const QString& application, const QString& option, const QString& home, const QString& directory)
{
    return runMode(application, option, QStringList { directory }, home);
}

// Puts an empty regular file at `path`, where a mode would make its output folder; false when it cannot.
inline bool placeRegularFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// A run that failed the way a mode fails: status 1, standard error opening with the mode's failure prefix,
// nothing on standard output.
inline void expectFailure(const ModeRun& run, const QString& prefix)
{
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.startsWith(prefix)) << run.err.toStdString();
    EXPECT_EQ(run.out, QString());
}

// The JSON object in a report file; empty when there is none.
inline QJsonObject readReport(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// The texts of a report's array of strings, in order.
inline QStringList strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        list << item.toString();
    return list;
}

} // namespace sonvela::test
