#include "platform/tls/TlsLibraryLifetime.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <string>

namespace {

// The child's output and exit status once it has ended, within 60 s; not ended when it did not end in time
// (it is killed) or crashed.
struct ChildRun {
    bool ended = false;
    int exitCode = -1;
    std::string output;
};

ChildRun runChild(const QStringList& arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(SONVELA_TLS_EXIT_CHILD), arguments);
    ChildRun run;
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished(10000);
        return run;
    }
    run.ended = child.exitStatus() == QProcess::NormalExit;
    run.exitCode = child.exitCode();
    run.output = child.readAllStandardOutput().toStdString();
    return run;
}

} // namespace

// A process that made an HTTPS request through a QNetworkAccessManager, let the manager go and returned from
// main, as the application does after an account request. The manager's thread did the TLS; its wait()
// returned before that thread's thread-local destructors, OpenSSL's per-thread clean-up among them, so they
// may still run while the process exits. After the start-up's install OpenSSL's exit handler leaves its
// state alone, so they run against valid state; without it the handler frees that state at exit.
TEST(TlsLibraryLifetimeTest, OpenSslKeepsItsStateThroughTheExitOfAProcessThatMadeAnHttpsRequest)
{
    const struct {
        const char* name;
        QStringList arguments;
        const char* atExit;
    } table[] = {
        { "after the start-up's install", { QStringLiteral("install") }, "OpenSSL at exit: valid\n" },
        { "without it", {}, "OpenSSL at exit: cleaned up\n" },
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const ChildRun run = runChild(row.arguments);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, std::string("answer: 200 ok\n") + row.atExit);
    }
}
