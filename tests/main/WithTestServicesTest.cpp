// scripts/with-test-services, the private services every test runs under: runs started at the same moment
// each get five working displays of their own, and a service that does not come up ends the run with a
// message before the command starts.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace sonvela {
namespace {

const QString kScript = QStringLiteral(SONVELA_SOURCE_DIR "/scripts/with-test-services");

// A run of the script with `command`, PATH led by `firstPath` when given.
std::unique_ptr<QProcess> startRun(const QString& command, const QString& firstPath = QString())
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!firstPath.isEmpty())
        environment.insert(QStringLiteral("PATH"), firstPath + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral("bash"), { kScript, QStringLiteral("bash"), QStringLiteral("-c"), command });
    return process;
}

// Waits for a run to end (within a deadline that covers the script's own bounds); its output, or a note
// that it ran over. A run that overruns is ended with SIGTERM, on which the script stops what it started.
QByteArray finish(QProcess& process)
{
    if (process.waitForFinished(150000))
        return process.readAll();
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return "<ran over its time>\n" + process.readAll();
}

TEST(WithTestServicesTest, RunsStartedTogetherEachGetFiveWorkingDisplaysOfTheirOwn)
{
    // Each display's name, once the display answers.
    const QString command = QStringLiteral(
        "for name in DISPLAY SONVELA_DESKTOP_DISPLAY SONVELA_DESKTOP_DISPLAY_2 SONVELA_OPENBOX_DISPLAY SONVELA_XFWM4_DISPLAY; do"
        "  if xdpyinfo -display \"${!name}\" >/dev/null 2>&1; then echo \"display ${!name}\"; else echo \"dead $name=${!name}\"; fi;"
        "done");
    std::unique_ptr<QProcess> runs[] = { startRun(command), startRun(command) };
    QSet<QByteArray> displays;
    for (auto& run : runs) {
        const QByteArray output = finish(*run);
        SCOPED_TRACE(output.toStdString());
        EXPECT_EQ(run->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run->exitCode(), 0);
        int answering = 0;
        for (const QByteArray& line : output.split('\n')) {
            if (line.startsWith("display ")) {
                ++answering;
                displays.insert(line.mid(8));
            }
        }
        EXPECT_EQ(answering, 5);
    }
    EXPECT_EQ(displays.size(), 10) << "no display is given to both runs";
}

// A stand-in for one service's program that exits at once: the run ends with a message naming the service
// and the end of its log, and the command never starts.
TEST(WithTestServicesTest, AServiceThatDoesNotComeUpEndsTheRun)
{
    struct Case {
        QString program;
        QByteArray message;
    };
    const QList<Case> cases = {
        { QStringLiteral("Xvfb"), "with-test-services: Xvfb (display 1 of 5) exited before its display came up" },
        { QStringLiteral("openbox"), "with-test-services: the window manager openbox on :" },
        { QStringLiteral("xfwm4"), "with-test-services: the window manager xfwm4 on :" },
        { QStringLiteral("pulseaudio"), "with-test-services: PulseAudio did not start" },
        { QStringLiteral("pipewire"), "with-test-services: the PipeWire stack exited before it came up" },
    };
    for (const Case& service : cases) {
        SCOPED_TRACE(service.program.toStdString());
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QFile standIn(folder.filePath(service.program));
        ASSERT_TRUE(standIn.open(QIODevice::WriteOnly));
        standIn.write("#!/bin/sh\necho \"stand-in for $(basename \"$0\") gives up\" >&2\nexit 3\n");
        standIn.close();
        standIn.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString marker = folder.filePath(QStringLiteral("command-ran"));

        const std::unique_ptr<QProcess> run = startRun(QStringLiteral("touch '") + marker + QLatin1Char('\''), folder.path());
        const QByteArray output = finish(*run);
        EXPECT_EQ(run->exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(run->exitCode(), 1) << output.toStdString();
        EXPECT_TRUE(output.contains(service.message)) << output.toStdString();
        EXPECT_TRUE(output.contains("stand-in for " + service.program.toUtf8() + " gives up")) << output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(marker));
    }
}

} // namespace
} // namespace sonvela
