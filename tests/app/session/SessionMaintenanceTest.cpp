/*
 * Tests the session's periodic tick, which runs every quarter second: pausing translation after 8
 * s of quiet, draining and then letting go of the paused provider, resuming on sound, content
 * recovery that holds off a pause or ends at its limit, clearing idle subtitles, pausing or giving
 * up language detection, and stopping the tick and drain wait when the session ends.
 * SessionHarness steps a fake clock with advance, and each quarter second runs one tick that then
 * sleeps through harness.sleeper. Quiet and detection age are set by back-dating lastAudibleAt or
 * detectionStartedAt against harness.clock before stepping. Each case builds its own harness and
 * stops it at the end.
 */
#include "support/session/ScriptedLevels.h"
#include "support/session/SessionHarness.h"

#include <gtest/gtest.h>

namespace sonvela::test {
namespace {

// Status text expected while translation is paused by silence; the next line is the status
// expected while only language detection is paused.
const QString pausedStatus = QStringLiteral("静音已暂停；有声音自动继续");
const QString detectorPausedStatus = QStringLiteral("静音已暂停语种识别；有声音自动重试");

// The message of the newest status-log line, without its time.
QString lastLogMessage(const AppModel& model)
{
    // section with only a start index returns every field from index 1 to the end, so a message
    // that itself holds a double space stays whole; an empty log gives an empty string.
    return model.logs().isEmpty() ? QString() : model.logs().last().section(QStringLiteral("  "), 1);
}

// Starts a session and waits until its tick sleeps for the first time (so stepped time drives it).
bool startSession(SessionHarness& harness)
{
    harness.start();
    // A pending sleep means the tick loop has reached its first wait, so advance now drives it.
    // The && stops early if start left the model not running.
    return harness.model->running() && runUntil([&harness] { return harness.sleeper.pendingCount() > 0; });
}

// Starts a session with a fixed source language and waits until its provider is connected.
std::shared_ptr<ScriptedProvider> startTranslating(SessionHarness& harness)
{
    // A fixed language lets the provider connect without sound; with the automatic source nothing
    // connects until audio arrives. Returns nullptr if the session or the connection does not come
    // up, and callers assert on that.
    harness.model->setSourceLanguage(SourceLanguage::english);
    if (!startSession(harness) || !runUntil([&harness] { return harness.model->session().translator != nullptr; }))
        return nullptr;
    return harness.providers.back();
}

// Makes the next tick (a quarter second ahead) see `seconds` of quiet, and runs it.
void tickAfterQuiet(SessionHarness& harness, double seconds)
{
    // For seconds = 10 this sets lastAudibleAt to clock − 9750 ms; after the 0.25 s step the tick
    // sees exactly 10 s of quiet.
    harness.model->session().lastAudibleAt = harness.clock.addMSecs(std::llround((0.25 - seconds) * 1000.0));
    harness.advance(0.25);
}

TEST(SessionMaintenanceTest, QuietLongEnoughPausesTranslation)
{
    struct Case {
        const char* name;
        bool autoPause;
        double quietAtLastTick;
        bool paused;
    };
    // The cases bracket the 8 s threshold: 7.9 s keeps translating, 8.0 s pauses, so the limit is
    // inclusive; with auto-pause off even 30 s does not pause.
    const std::vector<Case> cases = {
        { "7.9 s of quiet", true, 7.9, false },
        { "8.0 s of quiet", true, 8.0, true },
        { "30 s of quiet with auto-pause off", false, 30.0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness harness;
        harness.model->setAutoPauseOnSilence(c.autoPause);
        const std::shared_ptr<ScriptedProvider> provider = startTranslating(harness);
        ASSERT_NE(provider, nullptr);
        // Every tick of 30 s runs; the last one sees the case's quiet.
        harness.model->session().lastAudibleAt = harness.clock.addMSecs(std::llround((30.0 - c.quietAtLastTick) * 1000.0));
        harness.advance(30.0);

        const SessionRuntime& session = harness.model->session();
        EXPECT_EQ(harness.model->silencePaused(), c.paused);
        // A pause moves the provider from translator to pausingTranslator and calls stop once, and
        // no new provider is created.
        EXPECT_EQ(session.translator == provider, !c.paused);
        EXPECT_EQ(session.pausingTranslator == provider, c.paused);
        EXPECT_EQ(provider->stopCalls, c.paused ? 1 : 0);
        EXPECT_EQ(harness.providers.size(), 1u);
        harness.stop();
    }
}

TEST(SessionMaintenanceTest, APauseWithoutAProviderOnlySetsThePausedStateOnce)
{
    SessionHarness harness;
    ASSERT_TRUE(startSession(harness)); // automatic source: nothing connects before sound
    // 7.75 s is the last tick before 8 s of quiet since the start, so no pause yet.
    harness.advance(7.75);
    EXPECT_FALSE(harness.model->silencePaused());
    // Runs ticks up to 11.75 s; the single trace row with silence_ms 8000 shows the pause fired at
    // the 8 s tick and later ticks did not repeat it.
    harness.advance(4.0);

    EXPECT_TRUE(harness.model->silencePaused());
    EXPECT_EQ(harness.model->status(), pausedStatus);
    EXPECT_TRUE(harness.providers.empty());
    const std::vector<QJsonObject> traced = rowsOf(harness.traceRows(), "translation_initial_silence_pause");
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced.front().value(QStringLiteral("silence_ms")).toDouble(), 8000.0);

    // Sound ends the pause and connects.
    harness.deliver(packetBytes, loud);
    // Checked before any event loop runs: delivering audible audio clears the pause at once, while
    // the connection arrives later.
    EXPECT_FALSE(harness.model->silencePaused());
    EXPECT_TRUE(runUntil([&harness] { return harness.model->session().translator != nullptr; }));
    harness.stop();
}

TEST(SessionMaintenanceTest, TheDrainedProviderIsLetGoWhenItsDrainEnds)
{
    struct Case {
        const char* name;
        bool stopReturns;
        bool drained;
        // Seconds after the pause began at which the provider is cancelled.
        double cancelledAfter;
        const char* endEvent;
    };
    const std::vector<Case> cases = {
        { "drained: the wait for the last sentence", true, true, 5.0, "translation_pause_drain" },
        { "not drained: at once", true, false, 0.0, "translation_pause_drain" },
        { "stop never returns: the drain time-out", false, false, 15.0, "translation_pause_drain_timeout" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness harness;
        // Runs for each provider created. The 9600 accepted minus 3200 sent bytes leave 6400
        // unsent, which the trace reports as 200 ms pending, i.e. 32000 bytes per second.
        harness.prepareProvider = [&c](ScriptedProvider& provider) {
            provider.snapshot.acceptedBytes = 9600;
            provider.snapshot.sentBytes = 3200;
            provider.stopResult = c.drained;
            if (!c.stopReturns)
                provider.stopGate = std::make_shared<AsyncEvent>();
        };
        const std::shared_ptr<ScriptedProvider> provider = startTranslating(harness);
        ASSERT_NE(provider, nullptr);
        // Letting go of the drained provider is expected to cause exactly one account refresh,
        // counted from here.
        const int refreshesBefore = harness.account->refreshCalls;
        harness.advance(8.0);

        SessionRuntime& session = harness.model->session();
        EXPECT_EQ(session.translator, nullptr);
        EXPECT_TRUE(harness.model->silencePaused());
        // The drain is asked to finish within 8.0 s.
        EXPECT_EQ(provider->stopDrainLimits, std::vector<std::optional<double>> { 8.0 });
        EXPECT_EQ(harness.model->status(), pausedStatus);
        EXPECT_EQ(lastLogMessage(*harness.model), QStringLiteral("持续静音，正在送完剩余音频并等待末句"));
        // In the not-drained case the provider is cancelled without further time passing;
        // otherwise it is held for 5 s (last sentence) or 15 s (time-out), and the step a quarter
        // second short shows nothing happens early.
        if (c.cancelledAfter > 0) {
            EXPECT_EQ(session.pausingTranslator, provider);
            EXPECT_EQ(session.pauseDrainStartedAt, harness.clock);
            harness.advance(c.cancelledAfter - 0.25);
            EXPECT_EQ(provider->cancelCalls, 0);
            EXPECT_EQ(session.pausingTranslator, provider);
            harness.advance(0.25);
        }
        EXPECT_TRUE(runUntil([&provider] { return provider->cancelCalls == 1; }));
        EXPECT_EQ(session.pausingTranslator, nullptr);
        // Ending the drain clears both the held provider and its start time, so a later pause
        // starts a fresh drain.
        EXPECT_FALSE(session.pauseDrainStartedAt.has_value());
        EXPECT_TRUE(runUntil([&harness, refreshesBefore] { return harness.account->refreshCalls == refreshesBefore + 1; }));

        // No sound since the pause: it stays paused without a provider.
        harness.advance(1.0);
        EXPECT_TRUE(harness.model->silencePaused());
        EXPECT_EQ(session.translator, nullptr);
        EXPECT_EQ(harness.providers.size(), 1u);
        EXPECT_EQ(session.recoveryAttempts, 0);

        const std::vector<QJsonObject> rows = harness.traceRows();
        const std::vector<QJsonObject> paused = rowsOf(rows, "translation_auto_pause");
        ASSERT_EQ(paused.size(), 1u);
        EXPECT_EQ(paused.front().value(QStringLiteral("pending_audio_ms")).toDouble(), 200.0);
        EXPECT_EQ(paused.front().value(QStringLiteral("silence_ms")).toDouble(), 8000.0);
        EXPECT_EQ(rowsOf(rows, c.endEvent).size(), 1u);
        const std::vector<QJsonObject> drains = rowsOf(rows, "translation_pause_drain");
        if (c.stopReturns) {
            ASSERT_EQ(drains.size(), 1u);
            EXPECT_EQ(drains.front().value(QStringLiteral("drained")).toBool(), c.drained);
            EXPECT_EQ(drains.front().value(QStringLiteral("pending_audio_ms")).toDouble(), 200.0);
            EXPECT_EQ(drains.front().value(QStringLiteral("pending_at_pause_ms")).toDouble(), 200.0);
        } else {
            EXPECT_TRUE(drains.empty());
            // A stop that returns after all changes nothing.
            provider->stopGate->fire();
            runFor(20);
            EXPECT_EQ(provider->cancelCalls, 1);
            EXPECT_TRUE(rowsOf(harness.traceRows(), "translation_pause_drain").empty());
        }
        harness.stop();
    }
}

TEST(SessionMaintenanceTest, ARelayThatClosesDuringItsDrainEndsThePauseOnce)
{
    SessionHarness harness;
    // Holds stop so the drain is still running when the relay reports it closed.
    harness.prepareProvider = [](ScriptedProvider& provider) { provider.stopGate = std::make_shared<AsyncEvent>(); };
    const std::shared_ptr<ScriptedProvider> provider = startTranslating(harness);
    ASSERT_NE(provider, nullptr);
    const int refreshesBefore = harness.account->refreshCalls;
    harness.advance(8.0);
    ASSERT_EQ(harness.model->session().pausingTranslator, provider);

    // The close is handled synchronously: the provider is cancelled and the pause's drain ended
    // without recording a startup failure.
    provider->report(TranslationEvent::closed());
    EXPECT_EQ(provider->cancelCalls, 1);
    EXPECT_EQ(harness.model->session().pausingTranslator, nullptr);
    EXPECT_FALSE(harness.model->session().startupFailure.has_value());

    // The drain's result comes later and finds the pause ended.
    provider->stopGate->fire();
    harness.advance(6.0);
    runFor(20);
    EXPECT_EQ(provider->cancelCalls, 1);
    // Only the close caused a refresh; the late drain result added none and the session keeps
    // running.
    EXPECT_EQ(harness.account->refreshCalls, refreshesBefore + 1);
    EXPECT_TRUE(harness.model->running());
    const QStringList events = harness.traceEvents();
    EXPECT_EQ(events.count(QStringLiteral("translation_pause_provider_closed")), 1);
    EXPECT_FALSE(events.contains(QStringLiteral("translation_pause_drain")));
    EXPECT_FALSE(events.contains(QStringLiteral("translation_pause_drain_timeout")));
    harness.stop();
}

TEST(SessionMaintenanceTest, TheEndOfADrainResumesOnlyWithRecentSoundWaiting)
{
    enum class End { drainFailed, relayClosed };
    struct Case {
        const char* name;
        double level;
        End end;
        int attemptsBefore;
        bool resumes;
        int attemptsAfter;
    };
    const std::vector<Case> cases = {
        { "sound waits, unconfirmed end", loud, End::drainFailed, 0, true, 1 },
        { "sound waits, unconfirmed end, later attempt", loud, End::drainFailed, 2, true, 2 },
        { "sound waits, the relay confirmed the end", loud, End::relayClosed, 0, true, 0 },
        { "only quiet audio waits", quiet, End::drainFailed, 0, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness harness;
        // Only the first provider's drain is held; the one that resumes stops at once.
        harness.prepareProvider = [&harness](ScriptedProvider& provider) {
            if (harness.providers.empty())
                provider.stopGate = std::make_shared<AsyncEvent>();
        };
        const std::shared_ptr<ScriptedProvider> provider = startTranslating(harness);
        ASSERT_NE(provider, nullptr);
        harness.advance(8.0);
        SessionRuntime& session = harness.model->session();
        ASSERT_EQ(session.pausingTranslator, provider);
        // Set after the pause so the cases show how the drain's end changes the count: an
        // unconfirmed end raises 0 to 1 but leaves 2 at 2, and a relay-confirmed end leaves 0.
        session.recoveryAttempts = c.attemptsBefore;

        // These packets arrive while the first provider still drains; when the session resumes
        // they become the new provider's initial audio, 3 × packetBytes.
        for (int i = 0; i < 3; ++i)
            harness.deliver(packetBytes, c.level);
        // The relay's drain goes on through sound: no second connection yet.
        runFor(20);
        ASSERT_EQ(harness.providers.size(), 1u);
        ASSERT_EQ(session.pausingTranslator, provider);

        if (c.end == End::relayClosed) {
            provider->report(TranslationEvent::closed());
        } else {
            // The drain then reports that it did not finish sending.
            provider->stopResult = false;
            provider->stopGate->fire();
        }
        EXPECT_TRUE(runUntil([&provider] { return provider->cancelCalls == 1; }));
        EXPECT_EQ(session.recoveryAttempts, c.attemptsAfter);
        if (c.resumes) {
            ASSERT_TRUE(runUntil([&harness] { return harness.model->session().translator != nullptr; }));
            ASSERT_EQ(harness.providers.size(), 2u);
            EXPECT_EQ(session.translator, harness.providers.back());
            EXPECT_EQ(harness.providers.back()->initialAudio->size(), 3 * packetBytes);
            EXPECT_FALSE(harness.model->silencePaused());
        } else {
            // Quiet audio alone leaves the session paused with no second connection.
            runFor(20);
            EXPECT_EQ(harness.providers.size(), 1u);
            EXPECT_TRUE(harness.model->silencePaused());
            // The next audible packet resumes.
            harness.deliver(packetBytes, loud);
            EXPECT_TRUE(runUntil([&harness] { return harness.model->session().translator != nullptr; }));
            EXPECT_EQ(harness.providers.size(), 2u);
        }
        if (c.end == End::relayClosed)
            provider->stopGate->fire();
        harness.stop();
    }
}

// Either a recovery waiting for a boundary or one still shown on screen is enough to block the
// pause, even after 10 s of quiet, well past the 8 s threshold.
TEST(SessionMaintenanceTest, AContentRecoveryInProgressKeepsTheSessionFromPausing)
{
    struct Case {
        const char* name;
        bool waitingForBoundary;
        bool visible;
    };
    const std::vector<Case> cases = {
        { "waiting for a boundary", true, false },
        { "recovery still shown", false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness harness;
        const std::shared_ptr<ScriptedProvider> provider = startTranslating(harness);
        ASSERT_NE(provider, nullptr);
        SessionRuntime& session = harness.model->session();
        if (c.waitingForBoundary) {
            // begin returns true when it starts a wait for a boundary.
            ASSERT_TRUE(session.contentRecovery.begin(harness.uptime));
        }
        session.contentRecoveryVisible = c.visible;
        tickAfterQuiet(harness, 10.0);
        EXPECT_FALSE(harness.model->silencePaused());
        EXPECT_EQ(session.translator, provider);
        EXPECT_EQ(provider->stopCalls, 0);
        harness.stop();
    }
}

TEST(SessionMaintenanceTest, TheTickEndsARelayContentRecoveryWaitAtItsLimit)
{
    struct Case {
        const char* name;
        RealtimeProviderID provider;
        bool released;
    };
    const std::vector<Case> cases = {
        { "relay", RealtimeProviderID::sonvela, true },
        { "Tencent", RealtimeProviderID::tencent, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness harness(c.provider);
        // Credentials are set so the Tencent case can start a provider too.
        harness.model->setAppID(QStringLiteral("1300"));
        harness.model->setSecretID(QStringLiteral("id"));
        harness.model->setSecretKey(QStringLiteral("key"));
        ASSERT_NE(startTranslating(harness), nullptr);
        SessionRuntime& session = harness.model->session();
        ASSERT_TRUE(session.contentRecovery.begin(harness.uptime));
        // A quarter second short of the limit the wait still holds; the next 0.5 s crosses it.
        harness.advance(ContentRecoveryGate::maximumBoundaryWait - 0.25);
        EXPECT_TRUE(session.contentRecovery.waitingForBoundary());
        harness.advance(0.5);
        // Only the relay's wait is ended by the tick, with the skipped-segment status and one
        // boundary row whose reason is maximum_wait; the Tencent wait continues.
        EXPECT_EQ(session.contentRecovery.waitingForBoundary(), !c.released);
        EXPECT_EQ(harness.model->status() == QStringLiteral("已跳过当前片段，等待后续声音…"), c.released);
        const std::vector<QJsonObject> boundaries = rowsOf(harness.traceRows(), "content_recovery_boundary");
        ASSERT_EQ(boundaries.size(), c.released ? 1u : 0u);
        if (c.released) {
            EXPECT_EQ(boundaries.front().value(QStringLiteral("reason")).toString(), QStringLiteral("maximum_wait"));
        }
        harness.stop();
    }
}

TEST(SessionMaintenanceTest, IdleSubtitleRowsClearOnTheTick)
{
    SessionHarness harness;
    const std::shared_ptr<ScriptedProvider> provider = startTranslating(harness);
    ASSERT_NE(provider, nullptr);
    TranslationSentence sentence;
    sentence.id = QStringLiteral("1");
    sentence.sourceText = QStringLiteral("hello");
    sentence.targetText = QStringLiteral("你好。");
    sentence.startTime = 100;
    sentence.endTime = 900;
    sentence.isFinal = true;
    // A final sentence puts a row on screen, from which the idle hold is measured.
    provider->report(TranslationEvent::makeSentence(sentence));
    ASSERT_FALSE(harness.model->subtitleLines().isEmpty());

    // The row survives until a quarter second before idleHold and is gone at the tick that reaches
    // it.
    harness.advance(RollingSubtitleTimeline::idleHold - 0.25);
    EXPECT_FALSE(harness.model->subtitleLines().isEmpty());
    harness.advance(0.25);
    EXPECT_TRUE(harness.model->subtitleLines().isEmpty());
    harness.stop();
}

TEST(SessionMaintenanceTest, QuietPausesAnUndecidedLanguageDetection)
{
    struct Case {
        const char* name;
        double detectingFor; // seconds since detection began, at the tick
        double quietFor;
        bool languageKnown;
        bool pausesDetection;
        bool givesUp = false;
    };
    // Quiet is checked before the one-minute give-up: 61 s with 10 s of quiet pauses detection
    // instead of failing. Giving up needs more than 60 s with recent sound, so exactly 60 s does
    // not.
    const std::vector<Case> cases = {
        { "8 s of quiet", 20.0, 8.0, false, true },
        { "7.9 s of quiet", 20.0, 7.9, false, false },
        { "language already known", 20.0, 9.0, true, false },
        { "over a minute, the last 10 s quiet: paused, not given up", 61.0, 10.0, false, true },
        { "over a minute with sound 2 s ago: given up", 61.0, 2.0, false, false, true },
        { "exactly a minute with sound: not yet", 60.0, 2.0, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness harness;
        ASSERT_TRUE(startSession(harness));
        SessionRuntime& session = harness.model->session();
        if (c.languageKnown)
            harness.model->setDetectedLanguage(SourceLanguage::japanese);
        // Back-dated like lastAudibleAt in tickAfterQuiet: for 61 s the start is clock − 60750 ms,
        // so after the 0.25 s step the tick sees 61 s of detection.
        session.detectionStartedAt = harness.clock.addMSecs(std::llround((0.25 - c.detectingFor) * 1000.0));
        tickAfterQuiet(harness, c.quietFor);

        EXPECT_EQ(harness.model->status() == detectorPausedStatus, c.pausesDetection);
        EXPECT_EQ(lastLogMessage(*harness.model) == QStringLiteral("持续静音，已暂停本机语种识别"), c.pausesDetection);
        // Both pausing and giving up clear detectionStartedAt; only giving up sets detectionFailed
        // and shows the status asking to redetect or pick the language by hand.
        EXPECT_EQ(session.detectionStartedAt.has_value(), !c.pausesDetection && !c.givesUp);
        EXPECT_EQ(harness.model->status() == QStringLiteral("一分钟内未能辨认语种；请点重新识别，或停止后手动选择"), c.givesUp);
        EXPECT_EQ(session.detectionFailed, c.givesUp);
        harness.stop();
    }
}

TEST(SessionMaintenanceTest, TheEndOfTheSessionEndsTheTickAndTheDrainWait)
{
    enum class End { stop, failure };
    struct Case {
        const char* name;
        End end;
    };
    const std::vector<Case> cases = {
        { "stop", End::stop },
        { "translation failure", End::failure },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness harness;
        const std::shared_ptr<ScriptedProvider> provider = startTranslating(harness);
        ASSERT_NE(provider, nullptr);
        // Eight seconds of quiet from the start pause translation and begin the drain.
        harness.advance(8.0);
        // The tick's sleep and the drain's wait for the last sentence.
        ASSERT_EQ(harness.sleeper.pendingCount(), 2u);
        ASSERT_EQ(provider->cancelCalls, 0);

        if (c.end == End::stop) {
            harness.stop();
        } else {
            // Ends the session the way a failed translation connection does, which finishes
            // asynchronously.
            harness.controller->stopAfterTranslationFailure(QStringLiteral("连接失败"));
            ASSERT_TRUE(runUntil([&harness] { return !harness.model->running(); }));
        }
        // Either ending cancels both pending sleeps and cancels the draining provider once.
        EXPECT_TRUE(runUntil([&harness] { return harness.sleeper.pendingCount() == 0; }));
        EXPECT_TRUE(runUntil([&provider] { return provider->cancelCalls == 1; }));
        EXPECT_EQ(harness.model->session().pausingTranslator, nullptr);
        // After the end, stepping the clock requests no further sleeps and creates no provider, so
        // no tick is still running.
        const std::size_t sleeps = harness.sleeper.requested.size();
        harness.advance(2.0);
        EXPECT_EQ(harness.sleeper.requested.size(), sleeps);
        EXPECT_EQ(harness.providers.size(), 1u);
        EXPECT_EQ(provider->cancelCalls, 1);
    }
}

} // namespace
} // namespace sonvela::test
