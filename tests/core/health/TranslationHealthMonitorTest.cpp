/*
 * Tests TranslationHealthMonitor, which takes in connection events, upload byte counts, relay
 * progress reports, local voice observations and captions. snapshot(at, pendingMs) answers with a
 * state, a reason and the ages and counts behind them. Script replays a regular session so each
 * rule can be probed just inside and just outside its threshold. The other tests check which
 * inputs are accepted, how the speech window and caption map are bounded, and what a new
 * connection, a caller mode or reset clears. Times are seconds, and steps of 0.125 s keep them
 * exact in binary, so comparisons at the boundaries are exact.
 */
#include "core/health/TranslationHealthMonitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

using sonvela::LocalVoiceObservation;
using sonvela::TranslationActivityState;
using sonvela::TranslationHealthMonitor;
using sonvela::TranslationHealthReason;
using sonvela::TranslationHealthSnapshot;

namespace {

using State = TranslationActivityState;
using Reason = TranslationHealthReason;

// Renders the pair as "state/reason", both for failure messages and for direct comparison.
std::string describe(const TranslationHealthSnapshot& snapshot)
{
    return (rawValue(snapshot.state) + QStringLiteral("/") + rawValue(snapshot.reason)).toStdString();
}

// A scripted session: a connection at `connectAt`, then one step every 0.125 s up to `until`, each with
// an upload, a relay progress report and a 0.125 s voice observation.
struct Script {
    // advancing reports 125 more at each step, constant repeats 125, and none sends no report.
    enum class Progress { advancing, constant, none };

    bool relay = true;
    double connectAt = 100;
    double until = 112;
    Progress progress = Progress::advancing;
    // Speech seconds of the observation that ends at t.
    std::function<double(double)> speech = [](double) { return 0.125; };
    std::optional<double> captionAt;

    // Every step adds 4000 bytes, so uploads always advance; the detector is on, and the
    // connection completes at connectAt.
    TranslationHealthMonitor play() const
    {
        TranslationHealthMonitor monitor;
        monitor.setDetectorAvailable(true);
        monitor.beginConnection(connectAt, relay);
        monitor.connected(connectAt);
        int64_t bytes = 0;
        int64_t forwarded = 0;
        // Steps run at connectAt + 0.125, + 0.25 and onward up to and including until; with the
        // defaults that is 100.125 to 112, 96 steps.
        for (int k = 1;; ++k) {
            const double t = connectAt + k * 0.125;
            if (t > until)
                break;
            bytes += 4000;
            monitor.audioSent(bytes, t);
            if (progress == Progress::advancing)
                monitor.serverProgress(forwarded += 125, t);
            else if (progress == Progress::constant)
                monitor.serverProgress(125, t);
            monitor.voice(LocalVoiceObservation { t, 0.125, speech(t) });
            // Matches only a step that lands exactly on captionAt; an empty optional never
            // matches.
            if (captionAt == t)
                monitor.caption(QStringLiteral("run:s1"), QStringLiteral("译文"), t);
        }
        return monitor;
    }
};

Script withUntil(Script script, double until)
{
    script.until = until;
    return script;
}

} // namespace

TEST(TranslationHealthMonitorTest, RulesAtTheirBoundaries)
{
    // In the base script speech, uploads and relay advance arrive at every step from 100 to 112
    // with no caption, so by 112 speech has gone untranslated for 12 s.
    const Script base;
    Script noProgress;
    noProgress.progress = Script::Progress::none;
    Script constantProgress;
    constantProgress.progress = Script::Progress::constant;
    Script captioned;
    captioned.captionAt = 102;
    Script lastCaption;
    lastCaption.captionAt = 112;
    Script otherProvider;
    otherProvider.relay = false;
    otherProvider.progress = Script::Progress::none;
    Script music;
    music.speech = [](double) { return 0.0; };
    // Speech in the first observation (so the timeout runs from 100) and in the last `m` observations.
    const auto speechAtEnd = [](int m) {
        Script script;
        // For m = 24 the steps after 109 are 109.125 to 112: 24 observations, or 3 s of speech.
        // The one at 100.125 starts the timeout but lies outside the 10 s window that ends at 112.
        script.speech = [m](double t) { return t == 100.125 || t > 112 - m * 0.125 ? 0.125 : 0.0; };
        return script;
    };

    struct Case {
        const char* what;
        Script script;
        double at;
        double pendingMs;
        State state;
        Reason reason;
    };
    // The pairs set the thresholds. A backlog of 1500 ms or more is uploadBacklog. Speech may be 2
    // s old and uploads 2.5 s old. Without relay reports, waiting lasts up to 6 s after
    // connecting, and relay progress may stand still for 4 s. The stall comes after 10 s without a
    // caption. A caption counts as recent below 3 s, and the window needs at least 3 s of speech.
    // At 114.625, where both age limits are passed, the upload rule is the one reported.
    const Case cases[] = {
        { "all conditions hold", base, 112, 0, State::stalled, Reason::resultStalled },
        { "backlog just below 1500 ms", base, 112, 1499.9, State::stalled, Reason::resultStalled },
        { "backlog of 1500 ms", base, 112, 1500, State::connecting, Reason::uploadBacklog },
        { "speech exactly 2 s ago", base, 114, 0, State::stalled, Reason::resultStalled },
        { "speech 2.125 s ago", base, 114.125, 0, State::waiting, Reason::speechNotRecent },
        { "upload exactly 2.5 s ago", base, 114.5, 0, State::waiting, Reason::speechNotRecent },
        { "upload 2.625 s ago", base, 114.625, 0, State::waiting, Reason::uploadNotRecent },
        { "no heartbeat, 6 s after connecting", withUntil(noProgress, 105.875), 106, 0, State::waiting,
            Reason::relayNotAdvancing },
        { "no heartbeat, 6.125 s after connecting", withUntil(noProgress, 105.875), 106.125, 0, State::connecting,
            Reason::relayHeartbeatMissing },
        { "heartbeats without advance for 4 s", withUntil(constantProgress, 104.125), 104.125, 0, State::waiting,
            Reason::timeoutNotReached },
        { "heartbeats without advance for 4.125 s", withUntil(constantProgress, 104.25), 104.25, 0, State::waiting,
            Reason::relayNotAdvancing },
        { "9.875 s since the caption", withUntil(captioned, 111.875), 111.875, 0, State::waiting,
            Reason::timeoutNotReached },
        { "10 s since the caption", captioned, 112, 0, State::stalled, Reason::resultStalled },
        { "caption 2.875 s ago", lastCaption, 114.875, 0, State::receiving, Reason::recentTranslation },
        { "caption 3 s ago", lastCaption, 115, 0, State::waiting, Reason::uploadNotRecent },
        { "3 s of speech in the window", speechAtEnd(24), 112, 0, State::stalled, Reason::resultStalled },
        { "2.875 s of speech in the window", speechAtEnd(23), 112, 0, State::waiting, Reason::insufficientSpeech },
        { "another provider needs no relay progress", otherProvider, 112, 0, State::stalled, Reason::resultStalled },
        { "music never starts the timeout", music, 112, 0, State::waiting, Reason::noSpeechReference },
    };
    for (const Case& c : cases) {
        const TranslationHealthMonitor monitor = c.script.play();
        const TranslationHealthSnapshot snapshot = monitor.snapshot(c.at, c.pendingMs);
        EXPECT_EQ(snapshot.state, c.state) << c.what << ": " << describe(snapshot);
        EXPECT_EQ(snapshot.reason, c.reason) << c.what << ": " << describe(snapshot);
        // state() gives the same answer as the snapshot.
        EXPECT_EQ(monitor.state(c.at, c.pendingMs), c.state) << c.what;
    }
}

TEST(TranslationHealthMonitorTest, CaptionsCountOnlyWhenTheirTextChanges)
{
    TranslationHealthMonitor monitor;
    monitor.beginConnection(100, true);
    monitor.connected(100);
    monitor.caption(QStringLiteral("run:1"), QStringLiteral("你好"), 101);
    // 2.9 s after the caption, which still counts as recent.
    EXPECT_EQ(monitor.snapshot(103.9, 0).state, State::receiving);

    // The first caption is the same text once the surrounding whitespace is dropped, and the
    // second is whitespace only, so neither counts. At 104 the caption from 101 is 3 s old, and
    // with no uploads ever recorded the reason is uploadNotRecent.
    monitor.caption(QStringLiteral("run:1"), QStringLiteral("  你好\n"), 103.9);
    monitor.caption(QStringLiteral("run:2"), QStringLiteral(" \n"), 103.9);
    TranslationHealthSnapshot snapshot = monitor.snapshot(104, 0);
    EXPECT_EQ(describe(snapshot), "waiting/uploadNotRecent");
    EXPECT_EQ(snapshot.translatedUpdates, 1);

    // Changed text counts: receiving at 107, 2.9 s later, and past it at 107.11, 3.01 s later.
    monitor.caption(QStringLiteral("run:1"), QStringLiteral("你好世界"), 104.1);
    EXPECT_EQ(monitor.snapshot(107, 0).state, State::receiving);
    EXPECT_EQ(monitor.snapshot(107.11, 0).state, State::waiting);
    EXPECT_EQ(monitor.snapshot(107.11, 0).translatedUpdates, 2);
}

TEST(TranslationHealthMonitorTest, StallAfterTenSecondsOfUntranslatedSpeech)
{
    TranslationHealthMonitor monitor;
    monitor.setDetectorAvailable(true);
    monitor.beginConnection(100, true);
    monitor.connected(100);
    monitor.caption(QStringLiteral("run:1"), QStringLiteral("开始"), 100);
    // Ten steps a second, each with 0.1 s of speech; the caption at 100 starts the timeout.
    const auto step = [&monitor](int k) {
        const double t = 100 + k / 10.0;
        monitor.audioSent(3200 * k, t);
        monitor.serverProgress(100 * k, t);
        monitor.voice(LocalVoiceObservation { t, 0.1, 0.1 });
    };
    for (int k = 1; k <= 99; ++k)
        step(k);
    // At 109.9 the untranslated speech is 9.9 s old.
    EXPECT_EQ(describe(monitor.snapshot(109.9, 0)), "waiting/timeoutNotReached");
    step(100);
    // At 110 it is exactly 10 s old, and the window holds all 100 observations.
    const TranslationHealthSnapshot stalled = monitor.snapshot(110, 0);
    EXPECT_EQ(describe(stalled), "stalled/resultStalled");
    EXPECT_EQ(stalled.windowObservationCount, 100);

    monitor.caption(QStringLiteral("run:2"), QStringLiteral("继续"), 110.1);
    // A new caption ends the stall at once.
    EXPECT_EQ(describe(monitor.snapshot(110.1, 0)), "receiving/recentTranslation");
    const TranslationHealthSnapshot later = monitor.snapshot(113.11, 0);
    // At 113.11 the last upload, at 110, is 3.11 s old.
    EXPECT_EQ(describe(later), "waiting/uploadNotRecent");
    EXPECT_EQ(later.windowObservationCount, 0) << "a caption forgets the untranslated speech";
    EXPECT_FALSE(later.lastSpeechAgeSeconds.has_value());
}

TEST(TranslationHealthMonitorTest, TransportTroubleIsConnectingNotStalled)
{
    TranslationHealthMonitor monitor;
    monitor.setDetectorAvailable(true);
    monitor.beginConnection(100, true);
    monitor.connected(100);
    // 12 s of uploads and speech with relay progress required, but no relay report at all.
    for (int k = 1; k <= 120; ++k) {
        const double t = 100 + k / 10.0;
        monitor.audioSent(3200 * k, t);
        monitor.voice(LocalVoiceObservation { t, 0.1, 0.1 });
    }
    EXPECT_EQ(describe(monitor.snapshot(112, 0)), "connecting/relayHeartbeatMissing");

    monitor.serverProgress(12000, 112);
    // One relay report clears the heartbeat rule; a pending backlog of 1600 ms still reads as
    // transport trouble.
    EXPECT_EQ(describe(monitor.snapshot(112, 1600)), "connecting/uploadBacklog");
    const TranslationHealthSnapshot stalled = monitor.snapshot(112, 0);
    EXPECT_EQ(describe(stalled), "stalled/resultStalled");
    ASSERT_TRUE(stalled.noResultAgeSeconds.has_value());
    EXPECT_NEAR(*stalled.noResultAgeSeconds, 12.0, 1e-9) << "the first untranslated speech began at 100 s";

    // Without the detector nothing about speech can be judged.
    monitor.setDetectorAvailable(false);
    EXPECT_EQ(describe(monitor.snapshot(112, 0)), "waiting/detectorUnavailable");
    // Detector loss wiped the speech evidence: it does not come back with the detector.
    monitor.setDetectorAvailable(true);
    EXPECT_EQ(describe(monitor.snapshot(112, 0)), "waiting/noSpeechReference");
}

TEST(TranslationHealthMonitorTest, ModesSetByTheCallerWin)
{
    // Every caller mode, including connecting and stalled, is reported as set with reason
    // modeOverride, even 0.2 s after a caption.
    for (const State mode : { State::paused, State::restricted, State::failed, State::idle, State::connecting,
             State::stalled }) {
        TranslationHealthMonitor monitor;
        monitor.beginConnection(100, true);
        monitor.connected(100);
        monitor.caption(QStringLiteral("run:1"), QStringLiteral("刚刚"), 101.8);
        monitor.setMode(mode);
        const TranslationHealthSnapshot snapshot = monitor.snapshot(102, 0);
        EXPECT_EQ(snapshot.state, mode) << rawValue(mode).toStdString();
        EXPECT_EQ(snapshot.reason, Reason::modeOverride);
    }
    // A mode of receiving is assessed like waiting.
    TranslationHealthMonitor monitor;
    monitor.beginConnection(100, false);
    monitor.setMode(State::receiving);
    // No upload was ever recorded, so the upload rule decides.
    EXPECT_EQ(describe(monitor.snapshot(102, 0)), "waiting/uploadNotRecent");
}

TEST(TranslationHealthMonitorTest, UntrustedObservationsAreIgnored)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        bool detector;
        LocalVoiceObservation observation;
        bool accepted;
    };
    // An observation is kept only with the detector available, a finite end, a duration above 0
    // and at most 1 s, speech from 0 up to the duration, and audio not lying before the connection
    // at 200.
    const Case cases[] = {
        { "valid", true, { 201, 0.5, 0.25 }, true },
        { "a whole second", true, { 201, 1.0, 1.0 }, true },
        { "no speech", true, { 201, 0.5, 0 }, true },
        { "detector unavailable", false, { 201, 0.5, 0.25 }, false },
        { "duration 0", true, { 201, 0, 0 }, false },
        { "duration above 1 s", true, { 201, 1.01, 0.5 }, false },
        { "more speech than audio", true, { 201, 0.5, 0.51 }, false },
        { "negative speech", true, { 201, 0.5, -0.01 }, false },
        { "speech NaN", true, { 201, 0.5, nan }, false },
        { "end NaN", true, { nan, 0.5, 0.25 }, false },
        { "end infinite", true, { infinity, 0.5, 0.25 }, false },
        { "audio from before the connection", true, { 101, 0.5, 0.25 }, false },
        { "duration NaN", true, { 201, nan, 0 }, false },
    };
    for (const Case& c : cases) {
        TranslationHealthMonitor monitor;
        monitor.setDetectorAvailable(c.detector);
        monitor.beginConnection(200, true);
        monitor.voice(c.observation);
        EXPECT_EQ(monitor.snapshot(202, 0).observationCount, c.accepted ? 1 : 0) << c.what;
    }

    // An observation whose end is equal to or earlier than the last kept end is dropped.
    TranslationHealthMonitor monitor;
    monitor.setDetectorAvailable(true);
    monitor.beginConnection(200, true);
    monitor.voice({ 201, 0.5, 0.25 });
    monitor.voice({ 201, 0.5, 0.25 }); // same end
    monitor.voice({ 200.5, 0.5, 0.25 }); // earlier end
    monitor.voice({ 201.5, 0.5, 0 });
    const TranslationHealthSnapshot snapshot = monitor.snapshot(202, 0);
    EXPECT_EQ(snapshot.observationCount, 2);
    // The kept observations are 201 (0.5 s, 0.25 s of speech) and 201.5 (0.5 s, no speech).
    EXPECT_DOUBLE_EQ(snapshot.observedAudioSeconds, 1.0);
    EXPECT_DOUBLE_EQ(snapshot.observedSpeechSeconds, 0.25);
    // Ages count from observation ends: the last speech ended at 201 and the last observation at
    // 201.5.
    EXPECT_DOUBLE_EQ(*snapshot.lastSpeechAgeSeconds, 1.0);
    EXPECT_DOUBLE_EQ(*snapshot.lastObservationAgeSeconds, 0.5);
    EXPECT_DOUBLE_EQ(*snapshot.noResultAgeSeconds, 1.5) << "untranslated speech began at 200.5";
}

TEST(TranslationHealthMonitorTest, SpeechHistoryKeepsTenSeconds)
{
    TranslationHealthMonitor monitor;
    monitor.setDetectorAvailable(true);
    monitor.beginConnection(100, false);
    monitor.voice({ 101, 1, 0.5 }); // untranslated speech from 100 on
    monitor.voice({ 105, 1, 0 });
    monitor.voice({ 111, 1, 0.5 });
    EXPECT_EQ(monitor.snapshot(111, 0).windowObservationCount, 2) << "the window starts after at − 10";
    monitor.voice({ 111.5, 0.5, 0.5 });
    // At 111.5 the window opens after 101.5 and holds the observations at 105, 111 and 111.5: 1 +
    // 1 + 0.5 = 2.5 s of audio and 0 + 0.5 + 0.5 = 1.0 s of speech. The all-time totals still
    // include the first observation.
    const TranslationHealthSnapshot snapshot = monitor.snapshot(111.5, 0);
    EXPECT_EQ(snapshot.windowObservationCount, 3);
    EXPECT_DOUBLE_EQ(snapshot.windowAudioSeconds, 2.5);
    EXPECT_DOUBLE_EQ(snapshot.windowSpeechSeconds, 1.0);
    EXPECT_EQ(snapshot.observationCount, 4);
    EXPECT_DOUBLE_EQ(snapshot.observedSpeechSeconds, 1.5);
}

TEST(TranslationHealthMonitorTest, UploadAndRelayCountsOnlyGrow)
{
    TranslationHealthMonitor monitor;
    monitor.beginConnection(100, true);
    monitor.audioSent(1000, 101);
    monitor.audioSent(1000, 102);
    monitor.audioSent(500, 103);
    monitor.serverProgress(500, 101);
    monitor.serverProgress(500, 103); // heartbeat without advance
    monitor.serverProgress(400, 104);
    monitor.serverProgress(-1, 104);
    // Only a larger byte count is an upload, so the repeat at 102 and the smaller 500 leave the
    // last upload at 101. A repeated relay figure is a heartbeat without an advance (103), and a
    // smaller or negative one is neither.
    const TranslationHealthSnapshot snapshot = monitor.snapshot(105, 0);
    EXPECT_EQ(snapshot.sentBytes, 1000);
    EXPECT_DOUBLE_EQ(*snapshot.lastUploadAgeSeconds, 4);
    EXPECT_EQ(snapshot.forwardedAudioMs, 500);
    EXPECT_DOUBLE_EQ(*snapshot.lastRelayHeartbeatAgeSeconds, 2);
    EXPECT_DOUBLE_EQ(*snapshot.lastRelayAdvanceAgeSeconds, 4);
}

TEST(TranslationHealthMonitorTest, CaptionMapIsClearedAt512Ids)
{
    TranslationHealthMonitor monitor;
    monitor.beginConnection(100, false);
    // 512 distinct ids reach the limit without clearing, so repeating run:0 with its text counts
    // nothing.
    for (int i = 0; i < 512; ++i)
        monitor.caption(QStringLiteral("run:%1").arg(i), QStringLiteral("文本"), 101);
    monitor.caption(QStringLiteral("run:0"), QStringLiteral("文本"), 102);
    EXPECT_EQ(monitor.snapshot(103, 0).translatedUpdates, 512) << "512 entries must not clear the map yet";

    // The 513th id clears the map and is itself counted, so run:0 afterwards counts as new: 514.
    monitor.caption(QStringLiteral("run:512"), QStringLiteral("文本"), 102);
    monitor.caption(QStringLiteral("run:0"), QStringLiteral("文本"), 102);
    EXPECT_EQ(monitor.snapshot(103, 0).translatedUpdates, 514) << "the 513th id forgets the others";
}

TEST(TranslationHealthMonitorTest, AgesAndConnectionLifecycle)
{
    TranslationHealthMonitor monitor;
    // A monitor that never connected is idle with modeOverride, expects relay progress by default
    // and echoes the pending figure.
    TranslationHealthSnapshot fresh = monitor.snapshot(50, 12.5);
    EXPECT_EQ(describe(fresh), "idle/modeOverride");
    EXPECT_FALSE(fresh.connectionAgeSeconds.has_value()) << "never connected";
    EXPECT_TRUE(fresh.requiresServerProgress);
    EXPECT_FALSE(fresh.detectorAvailable);
    EXPECT_EQ(fresh.pendingAudioMs, 12.5);

    monitor.setDetectorAvailable(true);
    monitor.beginConnection(200, true);
    // Begun but not yet connected.
    EXPECT_EQ(monitor.snapshot(200, 0).state, State::connecting);
    monitor.connected(201);
    monitor.audioSent(100, 202);
    monitor.caption(QStringLiteral("run:1"), QStringLiteral("一"), 203);
    monitor.voice({ 204, 0.5, 0.5 });

    // Asked about an earlier moment: ages of later events are absent, the connection age is 0.
    const TranslationHealthSnapshot early = monitor.snapshot(200.5, 0);
    EXPECT_EQ(early.connectionAgeSeconds, 0.0);
    EXPECT_FALSE(early.lastUploadAgeSeconds.has_value());
    EXPECT_FALSE(early.lastResultAgeSeconds.has_value());
    EXPECT_FALSE(early.lastSpeechAgeSeconds.has_value());
    const TranslationHealthSnapshot now = monitor.snapshot(205, 0);
    // Counted from connected at 201, not from beginConnection at 200; noResultAge follows the
    // caption at 203 rather than the speech that began at 203.5.
    EXPECT_EQ(now.connectionAgeSeconds, 4.0);
    EXPECT_EQ(now.lastResultAgeSeconds, 2.0);
    EXPECT_EQ(now.noResultAgeSeconds, 2.0);
    EXPECT_EQ(now.lastUploadAgeSeconds, 3.0);
    EXPECT_EQ(now.lastSpeechAgeSeconds, 1.0);

    // A new connection wipes the history but keeps the detector flag.
    monitor.beginConnection(300, false);
    const TranslationHealthSnapshot renewed = monitor.snapshot(301, 0);
    EXPECT_EQ(renewed.translatedUpdates, 0);
    EXPECT_EQ(renewed.sentBytes, 0);
    EXPECT_EQ(renewed.observationCount, 0);
    EXPECT_FALSE(renewed.lastResultAgeSeconds.has_value());
    EXPECT_TRUE(renewed.detectorAvailable);
    // The new relay flag, false, turns off the relay-progress requirement.
    EXPECT_FALSE(renewed.requiresServerProgress);
    // The caption map went too: the same caption counts again.
    monitor.caption(QStringLiteral("run:1"), QStringLiteral("一"), 301);
    EXPECT_EQ(monitor.snapshot(301, 0).translatedUpdates, 1);

    // reset returns to the never-connected state, and the detector flag goes with it.
    monitor.reset();
    EXPECT_EQ(monitor.snapshot(400, 0), TranslationHealthMonitor().snapshot(400, 0));
    EXPECT_FALSE(monitor.detectorAvailable());
}
