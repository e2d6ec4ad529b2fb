/*
 * Runs scripted scenarios against a fresh health monitor and tallies the outcomes. run() calls the
 * seven tests in a fixed order. Each test builds its own monitor through opening(), drives it with
 * direct calls or with series(), and reads verdicts through stateAt(), reasonAt() or snapshot().
 * Every check goes through an XCTAssertEqual overload, which bumps assertions and, on a mismatch,
 * appends a line built from the text() formatters to failures. Those two fields are the only state
 * the tests share, and run() turns a non-empty failures list into one thrown failure.
 */
#pragma once

#include "core/health/TranslationHealthMonitor.h"
#include "validation/harness/ValidationFailure.h"

#include <QString>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <optional>

namespace sonvela {

// The built-in self-test of the translation health monitor: seven scripted scenarios feed a fresh monitor
// with connection, upload, relay-progress, voice and caption inputs at chosen uptimes and compare its
// verdicts with fixed expectations, 36 assertions in all. No clock, thread, file or network is involved.
//
// Each caller makes a new object and calls run() once. The monitor type is a parameter so that the test
// of this self-test can plant a monitor with a wrong verdict; the program uses TranslationHealthValidation.
template <class Monitor>
class BasicTranslationHealthValidation {
public:
    // Domain of the failure thrown by run(), always with code 1.
    static inline const QString errorDomain = QStringLiteral("HealthValidation");

    // One line per failed assertion, in the order they failed, and the number of assertions made.
    QStringList failures;
    // Incremented before each comparison, so a failing assertion counts as well.
    int assertions = 0;

    // Runs the seven tests in order, each to its end; returns the assertion count when every assertion
    // held, otherwise throws a ValidationFailure ("HealthValidation", 1) listing every failed line,
    // joined by "; ". Does not clear the two fields.
    int run()
    {
        testPartialProgressHoldsStillForThreeSecondsWithoutDuplicateExtension();
        testYellowRequiresSpeechAndRelayAndResetsOnNewSubtitle();
        testMusicOrNoRecentSpeechDoesNotBecomeYellow();
        testFrozenRelayAndBacklogAreTransportStates();
        testFailurePauseAndRefusalOverrideRecentGreen();
        testFirstResultTimeoutStartsWithSpeech();
        testDiagnosticReasonsExposeMissingEvidence();
        if (!failures.isEmpty())
            throw ValidationFailure(errorDomain, 1, failures.join(QStringLiteral("; ")));
        return assertions;
    }

private:
    // Named arguments for series(): whether each step's voice observation carries speech, and
    // whether the step reports relay progress.
    enum class Speech { with, without };
    enum class Relay { with, without };

    // A monitor whose detector is available and whose connection began and completed at uptime
    // 100, the same origin series() counts bytes and milliseconds from.
    static Monitor opening()
    {
        Monitor monitor;
        monitor.setDetectorAvailable(true);
        monitor.beginConnection(100, true);
        monitor.connected(100);
        return monitor;
    }

    // Steps 1 to n from t0: t = t0 + i / 10; upload, relay progress (unless without) and one 0.1 s voice
    // observation, speech or none. Bytes and milliseconds count from 100 s, truncated toward zero.
    static void series(Monitor& monitor, double t0, int n, Speech speech, Relay relay = Relay::with)
    {
        // Worked step: t0 = 100 and i = 10 give t = 101.0, 32000 bytes sent and 1000 ms of relay
        // progress; at other steps the floating product can fall just short of the whole number
        // and truncate one lower.
        for (int i = 1; i <= n; ++i) {
            const double t = t0 + static_cast<double>(i) / 10;
            monitor.audioSent(static_cast<int64_t>((t - 100) * 32000), t);
            if (relay == Relay::with)
                monitor.serverProgress(static_cast<int64_t>((t - 100) * 1000), t);
            monitor.voice(LocalVoiceObservation { t, 0.1, speech == Speech::with ? 0.1 : 0.0 });
        }
    }

    // Only the verdict of a snapshot taken at the given uptime; pendingMs defaults to no backlog.
    static TranslationActivityState stateAt(const Monitor& monitor, double at, double pendingMs = 0)
    {
        return monitor.snapshot(at, pendingMs).state;
    }
    static TranslationHealthReason reasonAt(const Monitor& monitor, double at)
    {
        return monitor.snapshot(at, 0).reason;
    }

    // Formatters for failure lines, one per compared type, picked by overload.
    static QString text(TranslationActivityState value) { return rawValue(value); }
    static QString text(TranslationHealthReason value) { return rawValue(value); }
    static QString text(int64_t value) { return QString::number(value); }
    static QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
    // Prints the shortest round-trip digits as Optional(x), or nil when empty; an integral finite
    // value gains ".0", so 0.0 prints Optional(0.0), while exponent forms and non-finite values
    // stay as printed.
    static QString text(std::optional<double> value)
    {
        if (!value)
            return QStringLiteral("nil");
        char buffer[64];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, *value).ptr;
        QString digits = QString::fromLatin1(buffer, static_cast<qsizetype>(end - buffer));
        if (std::isfinite(*value) && !digits.contains(QLatin1Char('.')) && !digits.contains(QLatin1Char('e')))
            digits += QStringLiteral(".0");
        return QStringLiteral("Optional(") + digits + QLatin1Char(')');
    }

    // Two empty optionals are equal, one empty and one set are not, and two set values compare
    // exactly with no tolerance.
    static bool same(std::optional<double> a, std::optional<double> b)
    {
        if (!a || !b)
            return !a && !b;
        return *a == *b;
    }
    template <class T>
    static bool same(const T& a, const T& b)
    {
        return a == b;
    }

    template <class T>
    void XCTAssertEqual(const T& actual, const T& expected, int line)
    {
        ++assertions;
        if (same(actual, expected))
            return;
        failures.append(QStringLiteral("Health check line ") + QString::number(line) + QStringLiteral(": ")
            + text(actual) + QStringLiteral(" != ") + text(expected));
    }
    // Non-template overloads let an argument of a different but convertible type reach the
    // template, whose deduction from two differing types would fail; each forwards with the type
    // named.
    void XCTAssertEqual(TranslationActivityState actual, TranslationActivityState expected, int line)
    {
        XCTAssertEqual<TranslationActivityState>(actual, expected, line);
    }
    void XCTAssertEqual(TranslationHealthReason actual, TranslationHealthReason expected, int line)
    {
        XCTAssertEqual<TranslationHealthReason>(actual, expected, line);
    }
    void XCTAssertEqual(int64_t actual, int64_t expected, int line) { XCTAssertEqual<int64_t>(actual, expected, line); }
    void XCTAssertEqual(bool actual, bool expected, int line) { XCTAssertEqual<bool>(actual, expected, line); }
    void XCTAssertEqual(std::optional<double> actual, std::optional<double> expected, int line)
    {
        XCTAssertEqual<std::optional<double>>(actual, expected, line);
    }

    using State = TranslationActivityState;
    using Reason = TranslationHealthReason;

    // Expects a caption to hold the state at receiving for about three seconds. From 101.0 it
    // holds at 103.9, and neither a repeat of the same text nor a caption with an empty target at
    // 103.9 may extend it, so 104.0 is waiting. Changed text at 104.1 holds until 107.0 but not
    // until 107.11.
    void testPartialProgressHoldsStillForThreeSecondsWithoutDuplicateExtension()
    {
        Monitor monitor = opening();
        monitor.caption(QStringLiteral("1"), QStringLiteral("你好"), 101.0);
        XCTAssertEqual(stateAt(monitor, 103.9), State::receiving, 39);
        monitor.caption(QStringLiteral("1"), QStringLiteral("你好"), 103.9);
        monitor.caption(QStringLiteral("source-only"), QString(), 103.9);
        XCTAssertEqual(stateAt(monitor, 104.0), State::waiting, 42);
        monitor.caption(QStringLiteral("1"), QStringLiteral("你好，世界"), 104.1);
        XCTAssertEqual(stateAt(monitor, 107.0), State::receiving, 44);
        XCTAssertEqual(stateAt(monitor, 107.11), State::waiting, 45);
    }

    // Needs speech and relay progress together: 99 steps with both reach 109.9 still waiting, the
    // hand-written step at 110.0 turns it stalled, and a new caption resets it to receiving until
    // just past three seconds.
    void testYellowRequiresSpeechAndRelayAndResetsOnNewSubtitle()
    {
        Monitor monitor = opening();
        monitor.caption(QStringLiteral("1"), QStringLiteral("开始"), 100.0);
        series(monitor, 100, 99, Speech::with);
        XCTAssertEqual(stateAt(monitor, 109.9), State::waiting, 51);
        // The values step 100 of the series would give: 10 s past 100 is 320000 bytes and 10000
        // ms.
        monitor.audioSent(320000, 110.0);
        monitor.serverProgress(10000, 110.0);
        monitor.voice(LocalVoiceObservation { 110.0, 0.1, 0.1 });
        XCTAssertEqual(stateAt(monitor, 110.0), State::stalled, 53);
        monitor.caption(QStringLiteral("2"), QStringLiteral("下一句"), 110.1);
        XCTAssertEqual(stateAt(monitor, 110.1), State::receiving, 55);
        XCTAssertEqual(stateAt(monitor, 113.11), State::waiting, 56);
    }

    // Twelve seconds without speech stay waiting, and one second of speech after them is still not
    // enough to stall.
    void testMusicOrNoRecentSpeechDoesNotBecomeYellow()
    {
        Monitor monitor = opening();
        monitor.caption(QStringLiteral("1"), QStringLiteral("开始"), 100.0);
        series(monitor, 100, 120, Speech::without);
        XCTAssertEqual(stateAt(monitor, 112.0), State::waiting, 62);
        series(monitor, 112, 10, Speech::with);
        XCTAssertEqual(stateAt(monitor, 113.0), State::waiting, 64);
    }

    // Without relay progress, speech and uploads read as connecting. Once progress catches up, the
    // verdict is stalled, except that a pending backlog of 1600 ms keeps it connecting, and losing
    // the detector drops it to waiting.
    void testFrozenRelayAndBacklogAreTransportStates()
    {
        Monitor monitor = opening();
        series(monitor, 100, 120, Speech::with, Relay::without);
        XCTAssertEqual(stateAt(monitor, 112.0), State::connecting, 69);
        monitor.serverProgress(12000, 112.0);
        XCTAssertEqual(stateAt(monitor, 112.0, 1600), State::connecting, 71);
        XCTAssertEqual(stateAt(monitor, 112.0), State::stalled, 72);
        monitor.setDetectorAvailable(false);
        XCTAssertEqual(stateAt(monitor, 112.0), State::waiting, 74);
    }

    // Each forced mode must show through a caption only 0.2 s old. A new connection at 200 with a
    // voice observation stamped at the old 101.0 must leave the verdict waiting at 210.
    void testFailurePauseAndRefusalOverrideRecentGreen()
    {
        Monitor monitor = opening();
        monitor.caption(QStringLiteral("1"), QStringLiteral("你好"), 101.0);
        for (const State mode : { State::paused, State::restricted, State::failed, State::idle, State::connecting }) {
            monitor.setMode(mode);
            XCTAssertEqual(stateAt(monitor, 101.2), mode, 81);
        }
        monitor.beginConnection(200, true);
        monitor.connected(200);
        monitor.voice(LocalVoiceObservation { 101.0, 0.1, 0.1 });
        XCTAssertEqual(stateAt(monitor, 210.0), State::waiting, 86);
    }

    // Speech-free time before the first result does not count: 12 s without speech and then 9.9 s
    // with it stay waiting, and the step at 122.1 turns it stalled.
    void testFirstResultTimeoutStartsWithSpeech()
    {
        Monitor monitor = opening();
        series(monitor, 100, 120, Speech::without);
        XCTAssertEqual(stateAt(monitor, 112.0), State::waiting, 91);
        series(monitor, 112, 99, Speech::with);
        XCTAssertEqual(stateAt(monitor, 121.9), State::waiting, 93);
        // Values as the series' truncation gives them at 122.1, where the floating products fall
        // just short of 707200 and 22100.
        monitor.audioSent(707199, 122.1);
        monitor.serverProgress(22099, 122.1);
        monitor.voice(LocalVoiceObservation { 122.1, 0.1, 0.1 });
        XCTAssertEqual(stateAt(monitor, 122.1), State::stalled, 95);
    }

    // Checks the snapshot's diagnostic fields, and the reason chosen as each piece of evidence
    // changes.
    void testDiagnosticReasonsExposeMissingEvidence()
    {
        Monitor monitor = opening();
        series(monitor, 100, 120, Speech::with);
        const TranslationHealthSnapshot snapshot = monitor.snapshot(112.0, 0);
        XCTAssertEqual(snapshot.reason, Reason::resultStalled, 101);
        // state() must agree with the snapshot's own state at the same uptime.
        XCTAssertEqual(snapshot.state, monitor.state(112.0, 0), 102);
        XCTAssertEqual(snapshot.observationCount, int64_t(120), 103);
        XCTAssertEqual(snapshot.observedSpeechSeconds > 11.9, true, 104);
        XCTAssertEqual(snapshot.windowSpeechSeconds >= 3.0, true, 105);
        // The last observation was at 100 + 120 / 10 = 112.0, so its age at 112.0 must be exactly
        // zero.
        XCTAssertEqual(snapshot.lastObservationAgeSeconds, std::optional<double>(0.0), 106);
        monitor.setDetectorAvailable(false);
        XCTAssertEqual(reasonAt(monitor, 112.0), Reason::detectorUnavailable, 108);
        monitor.setDetectorAvailable(true);
        XCTAssertEqual(reasonAt(monitor, 112.0), Reason::noSpeechReference, 110);
        monitor.caption(QStringLiteral("private"), QStringLiteral("private caption canary"), 112.0);
        XCTAssertEqual(reasonAt(monitor, 112.0), Reason::recentTranslation, 112);
        // Progress and upload both stand at 118.0; the reason must then be relayNotAdvancing, and
        // by 124.1 uploadNotRecent.
        monitor.serverProgress(12000, 118.0);
        monitor.audioSent(600000, 118.0);
        XCTAssertEqual(reasonAt(monitor, 118.0), Reason::relayNotAdvancing, 115);
        XCTAssertEqual(reasonAt(monitor, 124.1), Reason::uploadNotRecent, 116);
        // A new connection must clear the observation and translated-update counters.
        monitor.beginConnection(200, true);
        XCTAssertEqual(monitor.snapshot(200.0, 0).observationCount, int64_t(0), 118);
        XCTAssertEqual(monitor.snapshot(200.0, 0).translatedUpdates, int64_t(0), 119);
    }
};

extern template class BasicTranslationHealthValidation<TranslationHealthMonitor>;
using TranslationHealthValidation = BasicTranslationHealthValidation<TranslationHealthMonitor>;

} // namespace sonvela
