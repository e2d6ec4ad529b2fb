// scripts/with-test-services, the private services every test runs under: runs started at the same moment
// each get five working displays of their own, and a service that does not come up ends the run with a
// message before the command starts.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// Writes an executable shell script.
void writeScript(const QString& path, const QByteArray& text)
{
    QFile script(path);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(text);
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QByteArray readTrimmed(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().trimmed();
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

// Between two test programs the shared display has no client at all (no window manager runs there). A
// server that resets whenever its last client leaves refuses a client that connects during the reset, so
// four clients at a time, each connecting and leaving again 300 times, see it empty again and again: none
// may be refused. The clients wait at most two minutes together; past that the run is ended, and with it its
// display, which answers any client still waiting.
TEST(WithTestServicesTest, TheSharedDisplayRefusesNoneOfManyShortClientsFromFourAtOnce)
{
    constexpr int kLoops = 4;
    constexpr int kClientsPerLoop = 300;
    // The command names its display and holds the run until its input is closed.
    const std::unique_ptr<QProcess> run = startRun(QStringLiteral("echo \"display $DISPLAY\"; read -r _ || true"));
    const auto startDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    QByteArray output;
    while (!output.contains('\n') && run->state() != QProcess::NotRunning
        && std::chrono::steady_clock::now() < startDeadline) {
        run->waitForReadyRead(200);
        output += run->readAll();
    }
    const QByteArray display = output.startsWith("display :") ? output.mid(8, output.indexOf('\n') - 8) : QByteArray();
    if (display.isEmpty()) {
        run->closeWriteChannel();
        FAIL() << "no display came up: " << (output + finish(*run)).toStdString();
    }

    std::atomic<int> refused { 0 };
    std::mutex mutex;
    std::condition_variable loopEnded;
    int loopsEnded = 0;
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> loops;
    for (int loop = 0; loop < kLoops; ++loop) {
        loops.emplace_back([&] {
            for (int client = 0; client < kClientsPerLoop; ++client) {
                xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
                if (xcb_connection_has_error(connection))
                    ++refused;
                xcb_disconnect(connection);
            }
            const std::lock_guard lock(mutex);
            ++loopsEnded;
            loopEnded.notify_all();
        });
    }
    bool inTime = false;
    {
        std::unique_lock lock(mutex);
        inTime = loopEnded.wait_for(lock, std::chrono::minutes(2), [&] { return loopsEnded == kLoops; });
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run->closeWriteChannel();
    const QByteArray rest = finish(*run);
    for (std::thread& loop : loops)
        loop.join();
    std::printf("[ figures  ] %d of %d short clients refused, in %.2f s\n", refused.load(), kLoops * kClientsPerLoop,
        seconds);
    EXPECT_TRUE(inTime) << "the clients took more than two minutes";
    EXPECT_EQ(refused.load(), 0) << "of " << kLoops * kClientsPerLoop << " clients of " << display.toStdString();
    EXPECT_EQ(run->exitCode(), 0) << rest.toStdString();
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

// A child that has ended is never signalled when the run ends, since its process id may have gone to another
// process by then: not a failed first start of Xvfb, openbox or xfwm4 (each started again), nor an Xvfb that
// ended while the command ran; the children still running are. The signals the script sends are logged by
// a `kill` function over the builtin, which bash reads from BASH_ENV as it starts.
TEST(WithTestServicesTest, ChildrenThatHaveEndedAreNeverSignalled)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString signalLog = folder.filePath(QStringLiteral("signals.log"));
    writeScript(folder.filePath(QStringLiteral("bash-env")),
        "kill() {\n"
        "  case \"${1-}\" in -0) ;; *) echo \"$BASHPID $*\" >>'" + signalLog.toUtf8() + "' ;; esac\n"
        "  builtin kill \"$@\"\n"
        "}\n");
    // Each stand-in exits at its first start in the run, leaving its process id, and runs the real program
    // after that, noting each process id in turn (the displays are started one after another).
    const QStringList programs = { QStringLiteral("Xvfb"), QStringLiteral("openbox"), QStringLiteral("xfwm4") };
    for (const QString& program : programs) {
        const QString real = QStandardPaths::findExecutable(program);
        ASSERT_FALSE(real.isEmpty()) << program.toStdString();
        const QByteArray mark = folder.filePath(program).toUtf8();
        writeScript(folder.filePath(program),
            "#!/bin/sh\n"
            "if mkdir '" + mark + ".first' 2>/dev/null; then echo $$ >'" + mark + ".failed'; exit 3; fi\n"
            "echo $$ >>'" + mark + ".started'\n"
            "exec '" + real.toUtf8() + "' \"$@\"\n");
    }
    // The command ends the Xvfb of the second display and waits (at most ten seconds) until it has gone.
    const QString started = folder.filePath(QStringLiteral("Xvfb.started"));
    const QString command = QStringLiteral(
        "ended=$(sed -n 2p '%1') && builtin kill $ended &&"
        " for i in $(seq 200); do builtin kill -0 $ended 2>/dev/null || exit 0; sleep 0.05; done; exit 1")
                                .arg(started);

    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), folder.path() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("BASH_ENV"), folder.filePath(QStringLiteral("bash-env")));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral("bash"), { kScript, QStringLiteral("bash"), QStringLiteral("-c"), command });
    ASSERT_TRUE(process->waitForStarted(10000));
    const QByteArray script = QByteArray::number(process->processId());
    const QByteArray output = finish(*process);
    SCOPED_TRACE(output.toStdString());
    ASSERT_EQ(process->exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(process->exitCode(), 0);

    // The process ids the script itself signalled.
    QSet<QByteArray> signalled;
    for (const QByteArray& line : readTrimmed(signalLog).split('\n')) {
        QList<QByteArray> words = line.split(' ');
        if (words.size() < 2 || words.takeFirst() != script)
            continue;
        for (const QByteArray& word : words) {
            if (!word.startsWith('-'))
                signalled.insert(word);
        }
    }
    for (const QString& program : programs) {
        const QByteArray failed = readTrimmed(folder.filePath(program) + QStringLiteral(".failed"));
        ASSERT_FALSE(failed.isEmpty()) << program.toStdString() << " did not fail its first start";
        EXPECT_FALSE(signalled.contains(failed)) << "the failed first start of " << program.toStdString();
    }
    const QList<QByteArray> xvfbs = readTrimmed(started).split('\n');
    ASSERT_EQ(xvfbs.size(), 5);
    EXPECT_FALSE(signalled.contains(xvfbs.at(1))) << "the Xvfb that ended while the command ran";
    const QByteArray keptId = xvfbs.at(0);
    EXPECT_TRUE(signalled.contains(keptId)) << "the Xvfb still running at the end";
}

} // namespace
} // namespace sonvela
