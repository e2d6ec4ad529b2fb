// The mixer behind per-application capture and the rules that recognise the browser.

#include "platform/pulse/PulseBrowserIdentity.h"
#include "platform/pulse/PulseMonitorMixer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

using namespace sonvela;

namespace {

constexpr qsizetype packet = 4; // frames per packet in these tests (stereo)

std::vector<float> frames(std::initializer_list<float> values)
{
    return std::vector<float>(values);
}

std::vector<float> take(PulseMonitorMixer& mixer)
{
    return mixer.mixPacket();
}

} // namespace

TEST(PulseMonitorMixer, WithoutInputsEveryPacketIsSilence)
{
    PulseMonitorMixer mixer(2, packet, 5 * packet);
    EXPECT_EQ(take(mixer), std::vector<float>(2 * packet, 0.0f));
    EXPECT_EQ(take(mixer), std::vector<float>(2 * packet, 0.0f));
}

TEST(PulseMonitorMixer, SumsInputsAndHoldsAShortInputBackOncePaddingItAfterwards)
{
    PulseMonitorMixer mixer(2, packet, 5 * packet);
    mixer.addInput(1);
    mixer.addInput(2);
    const auto a = frames({ 0.1f, 0.2f, 0.1f, 0.2f, 0.1f, 0.2f, 0.1f, 0.2f, 0.1f, 0.2f, 0.1f, 0.2f, 0.1f, 0.2f, 0.1f, 0.2f });
    const auto b = frames({ 0.3f, 0.3f, 0.3f, 0.3f }); // two frames only: late
    mixer.append(1, a.data(), 4);
    mixer.append(2, b.data(), 2);
    // Input 2 is held back: its frames wait for the rest of the packet.
    EXPECT_EQ(take(mixer), std::vector<float>(a.begin(), a.begin() + 2 * packet));
    EXPECT_EQ(mixer.bufferedFrames(2), 2);
    // The rest has not come by the next packet: what there is plays, followed by silence.
    mixer.append(1, a.data(), 4);
    const std::vector<float> mixed = take(mixer);
    const std::vector<float> expected = { 0.4f, 0.5f, 0.4f, 0.5f, 0.1f, 0.2f, 0.1f, 0.2f };
    ASSERT_EQ(mixed.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(mixed[i], expected[i]) << i;
    EXPECT_EQ(mixer.bufferedFrames(1), 0);
    EXPECT_EQ(mixer.bufferedFrames(2), 0);
}

// The server delivers in blocks that do not line up with the packet clock, and how late the last blocks
// of a packet come varies. Waiting once for a short packet leaves a cushion that absorbs what follows;
// cutting silence in wherever a block is late breaks the recording up again each time the delay grows.
TEST(PulseMonitorMixer, LateBlocksCostOneGapAtMost)
{
    PulseMonitorMixer mixer(1, packet, 5 * packet);
    mixer.addInput(1);
    std::vector<float> recording;
    std::vector<float> mixed;
    float next = 1;
    auto deliver = [&](int frameCount) {
        for (int i = 0; i < frameCount; ++i) {
            const float frame = next++;
            recording.push_back(frame);
            mixer.append(1, &frame, 1);
        }
    };
    auto mix = [&] {
        const std::vector<float> packetFrames = take(mixer);
        mixed.insert(mixed.end(), packetFrames.begin(), packetFrames.end());
    };
    deliver(packet);
    mix();
    // Each packet's worth arrives one frame at a time; the last 1, 2 or 3 frames only after the packet.
    for (int round = 0; round < 12; ++round) {
        const int late = 1 + round % 3;
        deliver(packet - late);
        mix();
        deliver(late);
    }
    for (int i = 0; i < 3; ++i)
        mix();

    // Everything is heard, in order, with one gap at most (the packet that waited for the first late frame).
    std::vector<float> heard;
    int gaps = 0;
    for (size_t i = 0; i < mixed.size(); ++i) {
        if (mixed[i] != 0.0f)
            heard.push_back(mixed[i]);
        else if (i > 0 && mixed[i - 1] != 0.0f && heard.size() < recording.size())
            ++gaps;
    }
    EXPECT_EQ(heard, recording);
    EXPECT_LE(gaps, 1);
}

TEST(PulseMonitorMixer, LateDataIsKeptInOrderAsACushion)
{
    PulseMonitorMixer mixer(1, packet, 5 * packet);
    mixer.addInput(7);
    EXPECT_EQ(take(mixer), std::vector<float>(packet, 0.0f)); // nothing yet: silence
    const auto first = frames({ 1, 2, 3, 4 });
    const auto second = frames({ 5, 6, 7, 8 });
    mixer.append(7, first.data(), 4);
    mixer.append(7, second.data(), 4); // two packets arrived in one go
    EXPECT_EQ(take(mixer), first);
    EXPECT_EQ(mixer.bufferedFrames(7), 4);
    const auto third = frames({ 9, 10, 11, 12 });
    mixer.append(7, third.data(), 4);
    EXPECT_EQ(take(mixer), second);
    EXPECT_EQ(take(mixer), third);
}

TEST(PulseMonitorMixer, BacklogBeyondTheLimitLosesItsOldestFrames)
{
    PulseMonitorMixer mixer(1, packet, 3 * packet);
    mixer.addInput(1);
    std::vector<float> many;
    for (int i = 0; i < 4 * packet; ++i)
        many.push_back(static_cast<float>(i));
    mixer.append(1, many.data(), 4 * packet);
    EXPECT_EQ(mixer.bufferedFrames(1), packet); // trimmed to one packet: the newest frames
    EXPECT_EQ(take(mixer), frames({ 12, 13, 14, 15 }));
}

TEST(PulseMonitorMixer, HolesAreSilenceAndRemovedInputsStopContributing)
{
    PulseMonitorMixer mixer(1, packet, 5 * packet);
    mixer.addInput(1);
    mixer.addInput(2);
    const auto ones = frames({ 1, 1, 1, 1 });
    mixer.appendSilence(1, 2);
    mixer.append(1, ones.data(), 2);
    mixer.append(2, ones.data(), 4);
    EXPECT_EQ(take(mixer), frames({ 1, 1, 2, 2 }));
    mixer.append(2, ones.data(), 4);
    mixer.removeInput(2);
    EXPECT_FALSE(mixer.hasInput(2));
    mixer.append(2, ones.data(), 4); // an input that is gone is ignored
    EXPECT_EQ(take(mixer), std::vector<float>(packet, 0.0f));
}

TEST(PulseBrowserIdentity, ClientsAreJudgedByTheirExecutableFirst)
{
    const PulseBrowserIdentity chrome = PulseBrowserIdentity::chrome();
    EXPECT_EQ(chrome.identifier, QStringLiteral("com.google.Chrome"));
    struct Case {
        const char* binary;
        const char* applicationName;
        bool browser;
    };
    const std::vector<Case> cases = {
        { "chrome", "Google Chrome", true },
        { "chrome", "", true },
        { "chromium", "Chromium", true },
        { "chromium-browser", "", true },
        { "google-chrome-stable", "", true },
        { "google-chrome-beta", "", true },
        // Electron applications and other players that call themselves Chromium or Chrome.
        { "code", "Chromium", false },
        { "pacat", "Google Chrome", false },
        { "firefox", "Firefox", false },
        { "Chrome", "", false }, // exact, case-sensitive
        { "chrome-sandbox", "", false },
        // A client without an executable is judged by its name.
        { "", "Google Chrome", true },
        { "", "Chromium", true },
        { "", "Chrome", false },
        { "", "", false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chrome.matchesClient(QString::fromUtf8(c.binary), QString::fromUtf8(c.applicationName)), c.browser)
            << c.binary << " / " << c.applicationName;
    }
}

TEST(PulseBrowserIdentity, ProcessNamesIncludingTheKernelsShortenedCommandNames)
{
    const PulseBrowserIdentity chrome = PulseBrowserIdentity::chrome();
    EXPECT_TRUE(chrome.matchesProcessName(QStringLiteral("chrome")));
    EXPECT_TRUE(chrome.matchesProcessName(QStringLiteral("chromium")));
    EXPECT_TRUE(chrome.matchesProcessName(QStringLiteral("google-chrome-s"))); // "google-chrome-stable", cut to 15
    EXPECT_FALSE(chrome.matchesProcessName(QStringLiteral("google-chrome-x")));
    EXPECT_FALSE(chrome.matchesProcessName(QStringLiteral("chrome_crashpad")));
    EXPECT_FALSE(chrome.matchesProcessName(QString()));
}

TEST(PulseBrowserIdentity, RunningMeansAProcessOfTheSameUser)
{
    // A /proc-shaped tree: process 10 runs chrome as this user, 11 runs chromium as another user, 12 is
    // this user's shell; a folder that is not a process id is ignored.
    QTemporaryDir proc;
    auto addProcess = [&](const QString& pid, uid_t user, const QString& executable, const QString& comm) {
        const QString directory = proc.filePath(pid);
        QDir().mkpath(directory);
        QFile status(directory + QStringLiteral("/status"));
        status.open(QIODevice::WriteOnly);
        status.write(QStringLiteral("Name:\t%1\nUid:\t%2\t%2\t%2\t%2\n").arg(comm).arg(user).toUtf8());
        QFile commFile(directory + QStringLiteral("/comm"));
        commFile.open(QIODevice::WriteOnly);
        commFile.write(comm.toUtf8() + '\n');
        if (!executable.isEmpty())
            QFile::link(executable, directory + QStringLiteral("/exe"));
    };
    const uid_t me = getuid();
    addProcess(QStringLiteral("10"), me, QStringLiteral("/opt/google/chrome/chrome (deleted)"), QStringLiteral("chrome"));
    addProcess(QStringLiteral("11"), me + 1, QStringLiteral("/usr/lib/chromium/chromium"), QStringLiteral("chromium"));
    addProcess(QStringLiteral("12"), me, QStringLiteral("/usr/bin/bash"), QStringLiteral("bash"));
    addProcess(QStringLiteral("13"), me, QString(), QStringLiteral("google-chrome-s")); // executable unreadable
    QDir().mkpath(proc.filePath(QStringLiteral("self")));

    const PulseBrowserIdentity chrome = PulseBrowserIdentity::chrome();
    EXPECT_TRUE(chrome.isRunning(me, proc.path()));
    EXPECT_TRUE(chrome.isRunning(me + 1, proc.path()));
    EXPECT_FALSE(chrome.isRunning(me + 2, proc.path()));

    PulseBrowserIdentity chromiumOnly = chrome;
    chromiumOnly.executableNames = { QStringLiteral("chromium") };
    EXPECT_FALSE(chromiumOnly.isRunning(me, proc.path()));
    EXPECT_TRUE(chromiumOnly.isRunning(me + 1, proc.path()));

    PulseBrowserIdentity stableOnly = chrome;
    stableOnly.executableNames = { QStringLiteral("google-chrome-stable") };
    EXPECT_TRUE(stableOnly.isRunning(me, proc.path())); // process 13, by its command name
}
