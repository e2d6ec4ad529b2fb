#include "entry/CommandLineDispatch.h"
#include "support/model/ModelHarness.h"

#include <QFile>

#include <gtest/gtest.h>

namespace sonvela {
namespace {

// A table shaped like the application's: one-argument, two-argument and argument-less rows.
CommandLineDispatch sampleDispatch()
{
    auto row = [](const char* option, int count) {
        return CommandLineMode { QString::fromLatin1(option), count, CommandLineModeKind::task, {}, QString() };
    };
    return CommandLineDispatch({
        row("--validate-history-library", 1),
        row("--validate-account-startup", 1),
        row("--validate-login-ui", 0),
        row("--validate-idle-recovery", 1),
        row("--validate-translation-health", 2),
        row("--prepare-eval-credentials", 0),
    });
}

TEST(CommandLineDispatch, TheFirstRowPresentWithItsArgumentsDecides)
{
    struct Case {
        QStringList arguments;
        QString option; // empty: the normal start
        QStringList decided;
    };
    const QString program = QStringLiteral("/opt/bin/sonvela");
    const std::vector<Case> cases = {
        { { program }, {}, {} },
        // Table order wins over command-line order.
        { { program, "--validate-idle-recovery", "a", "--validate-history-library", "b" }, "--validate-history-library", { "b" } },
        // An earlier row takes a later option as its argument.
        { { program, "--validate-account-startup", "--validate-login-ui" }, "--validate-account-startup", { "--validate-login-ui" } },
        // An option lacking its argument is passed over; the next row present decides.
        { { program, "--validate-login-ui", "--validate-history-library" }, "--validate-login-ui", {} },
        { { program, "--validate-idle-recovery" }, {}, {} },
        { { program, "--validate-translation-health", "dir" }, {}, {} },
        { { program, "--validate-translation-health", "dir", "file.wav" }, "--validate-translation-health", { "dir", "file.wav" } },
        // Only the first occurrence counts, and its arguments must follow it.
        { { program, "x", "--validate-idle-recovery", "one", "--validate-idle-recovery", "two" }, "--validate-idle-recovery", { "one" } },
        { { program, "--validate-idle-recovery", "--validate-idle-recovery" }, "--validate-idle-recovery", { "--validate-idle-recovery" } },
        // Argument-less rows decide wherever they stand; matching is exact and case-sensitive.
        { { program, "a", "b", "--prepare-eval-credentials" }, "--prepare-eval-credentials", {} },
        { { program, "--Prepare-Eval-Credentials", "--prepare-eval-credentials=1" }, {}, {} },
        // The program path itself is searched too.
        { { "--prepare-eval-credentials" }, "--prepare-eval-credentials", {} },
    };
    const CommandLineDispatch dispatch = sampleDispatch();
    for (const Case& c : cases) {
        const CommandLineDecision decision = dispatch.decide(c.arguments);
        const QString decided = decision.mode ? decision.mode->option : QString();
        EXPECT_EQ(decided, c.option) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(decision.arguments, c.decided) << c.arguments.join(' ').toStdString();
    }
}

TEST(CommandLineDispatch, ApplicationTableOffersOnlyBuiltModes)
{
    const CommandLineDispatch dispatch(CommandLineDispatch::applicationTable());
    // The built rows, in the order of the option table.
    const QStringList options = { "--validate-main-scene", "--validate-display-recommendations",
        "--auralume-preference-read", "--auralume-size-preference-read", "--validate-final-visual",
        "--validate-auralume", "--validate-main-transition",
        "--validate-subtitle-desktop", "--validate-subtitle-adjustment",
        "--validate-final-subtitle-ui", "--validate-history-library", "--validate-status-styles",
        "--validate-health-recording", "--validate-initial-silence",
        "--validate-translation-health", "--validate-account-session", "--validate-account-startup",
        "--validate-login-ui", "--validate-content-recovery", "--validate-quiet-audio", "--validate-idle-recovery",
        "--validate-subtitle-display",
        "--prepare-eval-credentials", "--validate-public-client" };
    QStringList offered;
    for (const CommandLineMode& row : dispatch.table()) {
        offered.append(row.option);
        const bool validation = row.option.startsWith(QStringLiteral("--validate-"));
        // The offline recommendation renders run before the event loop, on the offscreen platform.
        const bool synchronousValidation = row.option == QStringLiteral("--validate-display-recommendations");
        // The login view check continues into the application's own scenes.
        const bool scenes = row.option == QStringLiteral("--validate-login-ui");
        EXPECT_EQ(row.kind,
            scenes ? CommandLineModeKind::scenes
            : validation && !synchronousValidation ? CommandLineModeKind::task
                                                   : CommandLineModeKind::synchronous);
        EXPECT_EQ(row.rendersOffscreen, synchronousValidation);
        EXPECT_EQ(bool(row.prepareModel), scenes);
        const int arguments = row.option == QStringLiteral("--prepare-eval-credentials") || scenes ? 0
            : row.option == QStringLiteral("--validate-translation-health")
                || row.option == QStringLiteral("--validate-public-client")
                || row.option == QStringLiteral("--validate-final-visual")
            ? 2
            : 1;
        EXPECT_EQ(row.argumentCount, arguments);
    }
    ASSERT_EQ(offered, options);
    const CommandLineMode& row = dispatch.table().at(dispatch.table().size() - 2);
    EXPECT_EQ(row.option, QStringLiteral("--prepare-eval-credentials"));
    EXPECT_EQ(row.argumentCount, 0);
    EXPECT_EQ(row.kind, CommandLineModeKind::synchronous);
    EXPECT_EQ(row.failurePrefix, QStringLiteral("自动测试凭证准备失败："));
}

TEST(CommandLineDispatch, LoginViewCheckDecidesAnywhereUnlessAnEarlierRowDid)
{
    const CommandLineDispatch dispatch(CommandLineDispatch::applicationTable());
    struct Case {
        QStringList arguments;
        QString option;
        QStringList decided;
    };
    const std::vector<Case> cases = {
        { { "sonvela", "--validate-login-ui" }, "--validate-login-ui", {} },
        { { "sonvela", "x", "--validate-login-ui", "y" }, "--validate-login-ui", {} },
        // Later rows lose to it, whatever their place on the command line.
        { { "sonvela", "--validate-content-recovery", "out", "--prepare-eval-credentials", "--validate-login-ui" },
            "--validate-login-ui", {} },
        // An earlier row wins, even taking the option as its directory.
        { { "sonvela", "--validate-login-ui", "--validate-account-startup", "out" }, "--validate-account-startup", { "out" } },
        { { "sonvela", "--validate-account-startup", "--validate-login-ui" }, "--validate-account-startup",
            { "--validate-login-ui" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CommandLineDecision decision = dispatch.decide(c.arguments);
        ASSERT_TRUE(decision.mode.has_value());
        EXPECT_EQ(decision.mode->option, c.option);
        EXPECT_EQ(decision.arguments, c.decided);
    }

    // The row sets up its model to show the sign-in sheet with the offline message; it cannot fail.
    const CommandLineMode row = *dispatch.decide({ "sonvela", "--validate-login-ui" }).mode;
    EXPECT_EQ(row.kind, CommandLineModeKind::scenes);
    EXPECT_TRUE(row.failurePrefix.isEmpty());
    test::ModelHarness harness;
    const std::unique_ptr<AppModel> model = harness.makeModel(true);
    ASSERT_FALSE(model->showingLogin());
    row.prepareModel(*model);
    EXPECT_EQ(model->loginMessage(), QStringLiteral("离线界面验收：服务连接暂不可用"));
    EXPECT_TRUE(model->showingLogin());
    EXPECT_FALSE(QFile::exists(harness.path()));
}

TEST(CommandLineDispatch, SynchronousModeStatus)
{
    CommandLineMode passing { "--a", 0, CommandLineModeKind::synchronous, [](const QStringList&) {}, "失败：" };
    EXPECT_EQ(CommandLineDispatch::runSynchronous(passing, {}), 0);
    CommandLineMode failing { "--b", 1, CommandLineModeKind::synchronous,
        [](const QStringList& arguments) { throw std::runtime_error(arguments.front().toStdString()); }, "失败：" };
    EXPECT_EQ(CommandLineDispatch::runSynchronous(failing, { "why" }), 1);
}

} // namespace
} // namespace sonvela
