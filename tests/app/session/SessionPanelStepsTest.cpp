// What a session does with the subtitle panel (row width, republishing, bringing it forward), the latency
// report and the light effect's receipts and mode.

#include "support/session/SessionHarness.h"

#include "core/diagnostics/LatencyDebugMonitor.h"

#include <gtest/gtest.h>

namespace sonvela::test {
namespace {

// A final sentence of 60 wide characters: at 20 pt each, the first row holds as many as the width allows.
const QString longText = QString(60, QChar(0x5B57));

// Characters of the first row for a panel `width` points wide (no panel: 900): the caption leaves
// 44 + 14 + 16 pt of the panel and the timeline another 8 pt; every character is 20 pt wide.
qsizetype charactersPerRow(std::optional<double> panelWidth)
{
    // Worked: a 600-pt panel gives 600 − 74 = 526, less the timeline's 8 = 518, so 25 characters.
    // No panel takes 826 − 8 = 818 → 40, the same row as a 900-pt panel. The floor of 1 applies
    // before the 8 comes off, so a panel narrower than 75 pt gives a negative width that truncates
    // to 0.
    const double rowWidth = std::max(1.0, panelWidth ? *panelWidth - 74 : 826.0) - 8;
    // The cast truncates toward zero, so part of a character left at the row's end does not count:
    // 518 / 20 = 25.9 gives 25.
    return static_cast<qsizetype>(rowWidth / 20);
}

qsizetype firstRowLength(const AppModel& model)
{
    // Only the first published row is measured; with no rows the result is 0, so an empty panel
    // fails any case that expects a full row.
    return model.subtitleLines().isEmpty() ? 0 : model.subtitleLines().front().text.size();
}

// A running relay session with English speech, its provider connected.
std::shared_ptr<ScriptedProvider> startEnglish(SessionHarness& harness)
{
    // The language is set before start so the session connects at once, unlike an automatic
    // source, which waits for the first sound before any provider exists.
    harness.model->setSourceLanguage(SourceLanguage::english);
    harness.start();
    // EXPECT rather than ASSERT, since gtest's fatal assertions compile only in functions
    // returning void; callers check the returned pointer with ASSERT_TRUE instead.
    EXPECT_FALSE(harness.providers.empty());
    return harness.providers.empty() ? nullptr : harness.providers.front();
}

TEST(SessionPanelTest, RowsBreakAtThePanelWidthLessItsMargins)
{
    // No panel and a 900-pt panel both expect 40 characters, so the first two cases check that the
    // default matches a 900-pt panel; 600 and 300 expect 25 and 10.
    const std::vector<std::optional<double>> widths = { std::nullopt, 900.0, 600.0, 300.0 };
    for (const std::optional<double>& width : widths) {
        SCOPED_TRACE(width ? std::to_string(*width) : std::string("no panel"));
        SessionHarness harness;
        if (width) {
            // The panel exists only after prepareOverlay, and its width is set before start so the
            // first publication already measures it.
            harness.model->prepareOverlay();
            ASSERT_NE(harness.panel, nullptr);
            harness.panel->width = *width;
        }
        const std::shared_ptr<ScriptedProvider> provider = startEnglish(harness);
        ASSERT_TRUE(provider);
        // Sixty characters need 1200 pt, more than any row here (at most 818), so the first row is
        // always cut at the width.
        provider->report(sentence(QStringLiteral("1"), longText, true));
        EXPECT_EQ(firstRowLength(*harness.model), charactersPerRow(width));
        harness.stop();
    }
}

TEST(SessionPanelTest, RowsArePublishedAgainWhenThePanelOrTheLayoutChanges)
{
    struct Case {
        const char* name;
        std::function<void(AppModel&)> change;
    };
    // Each change sets a value to what it already is, so only the republish it triggers can move
    // the row from 40 to 25 characters.
    const std::vector<Case> cases = {
        { "font size", [](AppModel& model) { model.setSubtitleFontSize(model.subtitleFontSize()); } },
        { "row count", [](AppModel& model) { model.setSubtitleMaxRows(model.subtitleMaxRows()); } },
        { "reset position", [](AppModel& model) { model.resetSubtitlePosition(); } },
        // What the panel calls when a move or a corner resize ends.
        { "gesture end", [](AppModel& model) { model.publishSubtitles(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness harness;
        harness.model->prepareOverlay();
        ASSERT_NE(harness.panel, nullptr);
        const std::shared_ptr<ScriptedProvider> provider = startEnglish(harness);
        ASSERT_TRUE(provider);
        provider->report(sentence(QStringLiteral("1"), longText, true));
        ASSERT_EQ(firstRowLength(*harness.model), charactersPerRow(900.0));

        // The width is changed before the case runs, so the next check shows that the change
        // republished at 600 pt (25 characters) instead of keeping the 40-character rows.
        harness.panel->width = 600;
        c.change(*harness.model);
        EXPECT_EQ(firstRowLength(*harness.model), charactersPerRow(600.0));
        harness.stop();
    }
}

TEST(SessionPanelTest, SessionStepsBringThePanelToTheFront)
{
    // One harness runs every step in order: the sentence step uses the provider that the start
    // step created, and stop comes last.
    SessionHarness harness;
    harness.model->prepareOverlay();
    ASSERT_NE(harness.panel, nullptr);
    harness.model->setSourceLanguage(SourceLanguage::english);

    struct Step {
        const char* name;
        bool shown; // the panel's visibility before the step
        std::function<void()> run;
        int minimum; // front calls the step makes at least
        int maximum; // and at most
    };
    // A maximum of 100 only asks for at least one front call. The 0..0 and 1..1 bounds pin the
    // count exactly: a publish or an activity pass brings the panel forward once when it is hidden
    // and never when it is shown.
    const std::vector<Step> steps = {
        { "start", true, [&] { harness.start(); }, 1, 100 },
        { "publish while shown", true, [&] { harness.controller->publishSubtitles(); }, 0, 0 },
        { "publish while hidden", false, [&] { harness.controller->publishSubtitles(); }, 1, 1 },
        { "activity while shown", true, [&] { harness.controller->updateTranslationActivity(); }, 0, 0 },
        { "activity while hidden", false, [&] { harness.controller->updateTranslationActivity(); }, 1, 1 },
        { "sentence with rows", true,
            [&] { harness.providers.front()->report(sentence(QStringLiteral("1"), QStringLiteral("你好"), false)); }, 1, 100 },
        { "stop", true, [&] { harness.stop(); }, 1, 100 },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Visibility is forced before each step and the call log is cleared, so the count covers
        // this step alone, whatever earlier steps left.
        harness.panel->visible = step.shown;
        harness.panel->calls.clear();
        step.run();
        // Only exact orderFront entries are counted; the whole call list goes into the failure
        // messages.
        const auto fronts = static_cast<int>(harness.panel->calls.count(QStringLiteral("orderFront")));
        EXPECT_GE(fronts, step.minimum) << harness.panel->calls.join(QStringLiteral(", ")).toStdString();
        EXPECT_LE(fronts, step.maximum) << harness.panel->calls.join(QStringLiteral(", ")).toStdString();
    }
}

TEST(SessionLatencyTest, TheLatencyPathRunsOnlyWhileTheDebugSwitchIsOne)
{
    struct Case {
        const char* value; // "SONVELA_LATENCY_DEBUG"; null: unset
        bool on;
    };
    // Only the exact value 1 turns the path on; 0 and true leave it off, as an unset variable
    // does.
    const std::vector<Case> cases = { { "1", true }, { "0", false }, { "true", false }, { nullptr, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            qputenv("SONVELA_LATENCY_DEBUG", c.value);
        else
            qunsetenv("SONVELA_LATENCY_DEBUG");
        QStringList printed;
        // printLine is redirected into `printed`, so every line the session prints can be compared
        // with the hand-built report.
        SessionHarness harness(RealtimeProviderID::sonvela,
            [&printed](SessionController::Options& options) { options.printLine = [&printed](const QString& line) { printed << line; }; });
        // The variable is cleared right after construction and the next assertion still finds the
        // expected state, so the switch is read while the harness is built. Clearing keeps it from
        // reaching later cases and tests.
        qunsetenv("SONVELA_LATENCY_DEBUG");
        AppModel& model = *harness.model;
        ASSERT_EQ(model.latencyDebugEnabled(), c.on);

        // A snapshot left from before: the start puts back the monitor's empty one while the switch is on.
        LatencyDebugSnapshot left;
        // A count of 5 marks a snapshot the session did not produce.
        left.count = 5;
        model.setLatencySnapshot(left);
        const std::shared_ptr<ScriptedProvider> provider = startEnglish(harness);
        ASSERT_TRUE(provider);
        // When on, start replaced the snapshot with the monitor's empty one (count 0); when off,
        // the one left over stays at 5.
        EXPECT_EQ(model.latencySnapshot().count, c.on ? 0 : 5);
        // The provider gets a latency callback only while the switch is on; when it is off, the
        // observation below is never delivered.
        EXPECT_EQ(static_cast<bool>(provider->callbacks.onLatencyResult), c.on);

        LatencyProviderObservation observation;
        observation.id = QStringLiteral("1");
        observation.providerStartMs = 100;
        observation.providerEndMs = 900;
        observation.isFinal = true;
        observation.hasSource = true;
        observation.hasTarget = true;
        // 999.0625 s is exact in binary, so 999062.5 ms is a true half-way value for the rounding
        // checked below.
        observation.receivedUptime = 999.0625;
        observation.captureUptime = 998.5;
        observation.sendUptime = 998.6;
        if (provider->callbacks.onLatencyResult)
            provider->callbacks.onLatencyResult(observation);

        // The same books kept by hand give the report the session must print.
        LatencyDebugMonitor expected;
        // The hand-kept monitor gets the same observation and is submitted with the model's
        // current model ID, en and the harness uptime, so its report is the one the session must
        // print.
        expected.received(observation);
        const std::optional<LatencyDebugMonitor::Report> report
            = expected.submitted(QStringLiteral("1"), model.currentModelID(), QStringLiteral("en"), harness.uptime);
        ASSERT_TRUE(report);

        provider->report(sentence(QStringLiteral("1"), QStringLiteral("你好。"), true));
        // Rows that do not change report nothing more.
        provider->report(sentence(QStringLiteral("1"), QStringLiteral("你好。"), true));

        const std::vector<QJsonObject> rows = harness.traceRows();
        const std::vector<QJsonObject> results = rowsOf(rows, "latency_provider_result");
        const std::vector<QJsonObject> subtitles = rowsOf(rows, "latency_subtitle");
        // When off there are no trace rows, no printed line and no publish time, and the stale
        // snapshot is untouched; continue skips the checks that follow.
        if (!c.on) {
            EXPECT_TRUE(results.empty());
            EXPECT_TRUE(subtitles.empty());
            EXPECT_TRUE(printed.isEmpty());
            EXPECT_FALSE(model.session().lastSubtitlePublishedUptime);
            EXPECT_EQ(model.latencySnapshot().count, 5);
            harness.stop();
            continue;
        }
        ASSERT_EQ(results.size(), 1u);
        const QJsonObject& result = results.front();
        EXPECT_EQ(result.value(QStringLiteral("sentence_id")).toString(), QStringLiteral("1"));
        EXPECT_EQ(result.value(QStringLiteral("provider_start_time")).toInteger(), 100);
        EXPECT_EQ(result.value(QStringLiteral("provider_end_time")).toInteger(), 900);
        EXPECT_TRUE(result.value(QStringLiteral("is_final")).toBool());
        EXPECT_TRUE(result.value(QStringLiteral("has_source")).toBool());
        EXPECT_TRUE(result.value(QStringLiteral("has_target")).toBool());
        // 999062.5 ms rounds away from zero.
        EXPECT_EQ(result.value(QStringLiteral("receive_uptime_ms")).toInteger(), 999063);

        // The publish time is the harness uptime at the time of the reports.
        EXPECT_EQ(model.session().lastSubtitlePublishedUptime, std::optional<double>(harness.uptime));
        // Exactly one printed line, equal to the hand-built report's text: the repeated second
        // report printed nothing.
        ASSERT_EQ(printed.size(), 1);
        EXPECT_EQ(printed.front(), report->text);
        ASSERT_EQ(subtitles.size(), 1u);
        // Only the keys of the report's fields are checked against the subtitle row, not their
        // values.
        for (auto it = report->fields.begin(); it != report->fields.end(); ++it)
            EXPECT_TRUE(subtitles.front().contains(it.key())) << it.key().toStdString();
        // The session's snapshot equals the hand-kept monitor's and counts the one sentence.
        EXPECT_EQ(model.latencySnapshot(), expected.snapshot());
        EXPECT_EQ(model.latencySnapshot().count, 1);
        harness.stop();
    }
}

TEST(SessionLightEffectTest, ReceiptsAreTheModelsAndTheModeFollowsTheConnection)
{
    SessionHarness harness;
    AppModel& model = *harness.model;
    const std::shared_ptr<ScriptedProvider> provider = startEnglish(harness);
    ASSERT_TRUE(provider);
    ASSERT_TRUE(model.session().translator);
    // Right after start, before any sentence, the activity state is waiting.
    EXPECT_EQ(model.activityState(), TranslationActivityState::waiting);
    // Waiting with a connected provider is no longer connecting.
    EXPECT_EQ(model.auralumeMode(), AuralumeMode::waiting);

    struct Step {
        const char* id;
        const char* text;
        bool isFinal;
        qint64 sequence; // the model's counter afterwards
    };
    // The counter counts changed texts, not reports. The repeated partial keeps 1, the final of
    // sentence 1 differs by its full stop and makes 2, and sentence 2 makes 3.
    const std::vector<Step> steps = {
        { "1", "你好", false, 1 },
        { "1", "你好", false, 1 }, // the same text again: no receipt
        { "1", "你好。", true, 2 },
        { "2", "再见", true, 3 },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.id) + " " + step.text);
        // Each report comes 0.5 s after the one before, so the receipt time checked at the end
        // identifies the last step.
        harness.uptime += 0.5;
        provider->report(sentence(QString::fromUtf8(step.id), QString::fromUtf8(step.text), step.isFinal));
        EXPECT_EQ(model.auralumeSequence(), step.sequence);
        // After the repeated text a receipt is still present; it is the earlier one, with sequence
        // 1.
        ASSERT_TRUE(model.auralumeReceipt());
        EXPECT_EQ(model.auralumeReceipt()->sequence, step.sequence);
        EXPECT_EQ(model.auralumeReceipt()->session, model.session().subtitleSessionID);
    }
    EXPECT_EQ(model.auralumeReceipt()->text, QStringLiteral("再见"));
    // The receipt time is the uptime of the fourth report, 2 s after start.
    EXPECT_EQ(model.subtitleReceiptAt(), std::optional<double>(harness.uptime));

    // The connection ends without a failure: the next status pass finds the state still waiting, but
    // with no provider the light effect shows connecting again.
    harness.uptime += 5;
    // Five seconds without a sentence change nothing: this status pass leaves both the state and
    // the mode at waiting.
    harness.controller->updateTranslationActivity();
    ASSERT_EQ(model.activityState(), TranslationActivityState::waiting);
    ASSERT_EQ(model.auralumeMode(), AuralumeMode::waiting);
    harness.controller->handleTranslationEvent(TranslationEvent::closed(), false);
    harness.controller->updateTranslationActivity();
    EXPECT_EQ(model.activityState(), TranslationActivityState::waiting);
    EXPECT_EQ(model.auralumeMode(), AuralumeMode::connecting);
    harness.stop();
    // Stopping leaves the light effect idle.
    EXPECT_EQ(model.auralumeMode(), AuralumeMode::idle);
}

} // namespace
} // namespace sonvela::test
