// The audio-source probe against real sound servers: the private one of the test run, servers of the
// test's own, and addresses where no server answers.

#include "platform/pulse/PulseSourceProbe.h"
#include "core/capture/CaptureError.h"
#include "platform/pulse/PulseError.h"
#include "support/sound/CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <pulse/error.h>
#include <unistd.h>

using namespace sonvela;
using namespace sonvela::test;
using namespace sonvela::test::capture;

namespace {

// Each call builds a new probe from the settings, so nothing carries over between calls. It runs
// listSources to the end and returns an outcome that records whether the task finished, its value
// and its error.
TaskOutcome<AudioSourceInventory> probe(PulseSourceProbe::Settings settings = {})
{
    PulseSourceProbe probe(std::move(settings));
    return runTask(probe.listSources());
}

TEST(PulseSourceProbe, FindsTheDefaultSinkMonitorAndTheRunningBrowser)
{
    // A browser of a name of this test's own: other programs on the machine may well run a "chrome".
    const QString name = QStringLiteral("probe%1").arg(::getpid());
    PulseSourceProbe::Settings settings;
    settings.browser.executableNames = { name };
    // Clearing the application names leaves the test's own executable name as the only way the
    // probe can recognize a browser.
    settings.browser.applicationNames = {};

    // This probe runs before the lookalike plays, so browserRunning must be false. The default
    // sink's monitor should already count as system output.
    const TaskOutcome<AudioSourceInventory> idle = probe(settings);
    ASSERT_TRUE(idle.finished);
    ASSERT_FALSE(idle.error);
    EXPECT_TRUE(idle.value->systemOutputAvailable);
    EXPECT_FALSE(idle.value->browserRunning);

    // The lookalike plays under the test's unique name, which is the only name the settings
    // accept.
    const BrowserLookalike browser(name);
    ASSERT_TRUE(browser.isValid());
    const std::unique_ptr<Player> player = browser.play(fixture(QStringLiteral("speech.wav")));
    ASSERT_TRUE(player->started());
    // The server may take a moment to list the new stream, so probing repeats until the browser
    // shows up or 8000 ms pass. Each round uses a new probe.
    const bool found = runUntil(
        [&] {
            const TaskOutcome<AudioSourceInventory> answer = probe(settings);
            return answer.finished && !answer.error && answer.value->browserRunning;
        },
        8000);
    EXPECT_TRUE(found);
}

TEST(PulseSourceProbe, AServerWithoutSinkHasNoSystemOutput)
{
    PrivatePulseServer server;
    ASSERT_TRUE(server.isReady());
    PulseSourceProbe::Settings settings;
    settings.serverAddress = server.address();
    // value_or keeps a failed probe from dereferencing an empty optional. A failed probe then
    // counts as no system output, and this check fails.
    EXPECT_TRUE(probe(settings).value.value_or(AudioSourceInventory {}).systemOutputAvailable);

    // Unloading the null sink leaves the private server with no sink whose monitor could serve as
    // system output.
    ASSERT_TRUE(pactl({ QStringLiteral("unload-module"), QStringLiteral("module-null-sink") }, server.address()));
    const TaskOutcome<AudioSourceInventory> answer = probe(settings);
    ASSERT_TRUE(answer.finished);
    ASSERT_FALSE(answer.error);
    EXPECT_FALSE(answer.value->systemOutputAvailable);
}

TEST(PulseSourceProbe, ARefusingServerIsAPermissionError)
{
    // No refusing server can be started under PipeWire, so the test is skipped with the stated
    // reason.
    if (soundServerUnderTest() == SoundServerKind::pipeWire)
        GTEST_SKIP() << noRefusingPipeWireServer;
    RefusingPulseServer server;
    ASSERT_TRUE(server.isReady());
    PulseSourceProbe::Settings settings;
    // The refusal arrives over TCP and must come back as the capture permission error, not as a
    // PulseError.
    settings.serverAddress = server.tcpAddress();
    const TaskOutcome<AudioSourceInventory> answer = probe(settings);
    ASSERT_TRUE(answer.finished);
    EXPECT_EQ(errorOf<CaptureError>(answer), CaptureError::permissionDenied());
}

TEST(PulseSourceProbe, NoServerOrASilentOneFailsWithinTheBound)
{
    {
        QTemporaryDir folder;
        PulseSourceProbe::Settings settings;
        // The socket path lies inside a fresh, empty folder, so nothing listens there and the
        // connection is refused at once.
        settings.serverAddress = QStringLiteral("unix:") + folder.filePath(QStringLiteral("nothing"));
        const TaskOutcome<AudioSourceInventory> answer = probe(settings);
        ASSERT_TRUE(answer.finished);
        const std::optional<PulseError> error = errorOf<PulseError>(answer);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), PA_ERR_CONNECTIONREFUSED);
        // The error carries both a fixed message for the user and the library's raw text.
        EXPECT_STREQ(error->what(), "无法连接声音服务器（未运行或拒绝连接）");
        EXPECT_EQ(error->rawText(), QStringLiteral("Connection refused"));
    }
    {
        SilentServer silent;
        ASSERT_TRUE(silent.isListening());
        PulseSourceProbe::Settings settings;
        settings.serverAddress = silent.address();
        // The silent server accepts the connection but never answers. The 300 ms bound must end
        // the probe with PA_ERR_TIMEOUT instead of leaving it waiting.
        settings.timeoutMilliseconds = 300;
        const TaskOutcome<AudioSourceInventory> answer = probe(settings);
        ASSERT_TRUE(answer.finished) << "the probe hangs on a silent server";
        const std::optional<PulseError> error = errorOf<PulseError>(answer);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), PA_ERR_TIMEOUT);
    }
}

TEST(PulseSourceProbe, AProbeDestroyedWhileItsCallRunsLeavesTheCallToFinish)
{
    SilentServer silent;
    ASSERT_TRUE(silent.isListening());
    PulseSourceProbe::Settings settings;
    settings.serverAddress = silent.address();
    settings.timeoutMilliseconds = 300;
    auto source = std::make_unique<PulseSourceProbe>(settings);
    QCoro::Task<AudioSourceInventory> call = source->listSources();
    // The probe is destroyed while its task is still pending. The task must still finish within
    // 5000 ms and carry a PulseError.
    source.reset();
    const TaskOutcome<AudioSourceInventory> answer = runTask(std::move(call), 5000);
    ASSERT_TRUE(answer.finished);
    EXPECT_TRUE(errorOf<PulseError>(answer));
}

} // namespace
