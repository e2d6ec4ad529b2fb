// The application started where no display can be reached: one line on standard error and status 1,
// not Qt's abort.
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace sonvela {
namespace {

// Each case starts the built binary under a fresh home with every display variable cleared, sets
// only what the case names, and expects exit status 1, one fixed line on standard error and
// nothing on standard output.
TEST(NoDisplayStart, SaysSoInOneLineAndExitsWithOne)
{
    struct Case {
        const char* name;
        QString display;
        QString platform;
    };
    const std::vector<Case> cases = {
        { "no display named", QString(), QString() },
        { "a display nobody serves", QStringLiteral(":987"), QString() },
        { "the X11 platform asked for by name", QStringLiteral(":987"), QStringLiteral("xcb") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh temporary home per case, with the data and config folders pointed inside it,
        // lets the last check see whether anything was written.
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        // All three are removed first so the runner's own session cannot give a case a reachable
        // display.
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // An empty field leaves the variable unset, so the first case has no DISPLAY at all.
        if (!c.display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), c.display);
        if (!c.platform.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), c.platform);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(SONVELA_BINARY_DIR "/bin/sonvela"), {});
        // The deadline catches a hang; a crash shows as an abnormal exit status, checked next.
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()),
            QStringLiteral("没有可用的图形显示（DISPLAY 未设置或无法连接）：请在桌面会话中启动 Quillory。\n"));
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
        // A new user stays new: nothing was written before giving up.
        EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/data/Sonvela")));
    }
}

} // namespace
} // namespace sonvela
