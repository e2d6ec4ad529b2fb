/*
 * Tests the session controller's bookkeeping: the capped log, trace rows tied to the running
 * session, the spacing of health samples and the activity state with its status text. Further
 * tests drive a scripted provider's callbacks to check how sentences become screen lines, history
 * entries and receipts, and how queue reports, source updates, closes and connect failures reach
 * the model. Each test builds a SessionHarness holding the model, controller, scripted providers
 * and captures, a stepped uptime, and the trace and health files read back as JSON rows. Provider
 * callbacks and trace events only count between harness.start() and harness.stop(), and the stop
 * writes the session's stop row and saved history.
 */
#include "support/session/SessionHarness.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace sonvela::test {
namespace {

TEST(SessionStatusTest, TheLogKeepsTheNewestNineLinesWithTheTimeInFront)
{
    SessionHarness harness;
    // Ten lines go in and nine stay, so the first is dropped and entries 2 to 10 remain in order.
    for (int i = 1; i <= 10; ++i)
        harness.controller->log(QStringLiteral("第 %1 行").arg(i));
    const QStringList logs = harness.model->logs();
    ASSERT_EQ(logs.size(), 9);
    // Each entry is the time as H:MM:SS, with the hour 0 to 23 and no leading zero, then two
    // spaces, then the text.
    const QRegularExpression format(QStringLiteral("^([0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]  第 (\\d+) 行$"));
    for (int i = 0; i < 9; ++i) {
        const QRegularExpressionMatch match = format.match(logs[i]);
        ASSERT_TRUE(match.hasMatch()) << logs[i].toStdString();
        EXPECT_EQ(match.captured(2).toInt(), i + 2);
    }
}

TEST(SessionStatusTest, TraceEventsBelongToTheRunningSession)
{
    SessionHarness harness;
    // Events before the start and after the stop write nothing; an event during the session gets
    // the running session's id, even over a session_id field of its own ("mine").
    harness.controller->traceEvent(QStringLiteral("outside"), {});
    harness.start();
    harness.controller->traceEvent(QStringLiteral("inside"), { { QStringLiteral("session_id"), QStringLiteral("mine") } });
    harness.stop();
    harness.controller->traceEvent(QStringLiteral("after"), {});
    const std::vector<QJsonObject> rows = harness.traceRows();
    EXPECT_TRUE(rowsOf(rows, "outside").empty());
    EXPECT_TRUE(rowsOf(rows, "after").empty());
    const std::vector<QJsonObject> inside = rowsOf(rows, "inside");
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside.front().value(QStringLiteral("session_id")), rowsOf(rows, "session_start").front().value(QStringLiteral("session_id")));
}

TEST(SessionStatusTest, UnforcedHealthSamplesOfOneStateAreTwoSecondsApart)
{
    struct Case {
        const char* name;
        double gap;
        bool force;
        size_t rows;
    };
    // Unforced samples of an unchanged state closer than 2 s are merged: 1.9 s apart gives one row
    // and 2.0 s gives two. A forced sample is written at any gap, even 0.
    const std::vector<Case> cases = { { "1.9 s", 1.9, false, 1 }, { "2.0 s", 2.0, false, 2 }, { "forced", 0.0, true, 2 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness harness;
        harness.controller->recordHealth(HealthDiagnosticLog::Event::sample, false);
        harness.uptime += c.gap;
        harness.controller->recordHealth(HealthDiagnosticLog::Event::sample, c.force);
        EXPECT_EQ(harness.healthRows().size(), c.rows);
    }
    // With no time passed, a state change still writes its row because the activity state differs
    // from the last sample's.
    SessionHarness harness;
    harness.controller->recordHealth(HealthDiagnosticLog::Event::sample, false);
    harness.model->setActivityState(TranslationActivityState::waiting);
    harness.controller->recordHealth(HealthDiagnosticLog::Event::stateChange, false);
    EXPECT_EQ(harness.healthRows().size(), 2u);
}

TEST(SessionStatusTest, TheActivityStateFollowsTheSessionAndReplacesOnlyTheStalledText)
{
    SessionHarness harness;
    AppModel& model = *harness.model;
    // Without a running session, a startup failure alone makes the state failed, and clearing it
    // returns the state to idle.
    harness.model->session().startupFailure = QStringLiteral("失败");
    harness.controller->updateTranslationActivity();
    EXPECT_EQ(model.activityState(), TranslationActivityState::failed);
    harness.model->session().startupFailure.reset();
    harness.controller->updateTranslationActivity();
    EXPECT_EQ(model.activityState(), TranslationActivityState::idle);

    // The start goes to waiting, and the health phase written for it is awaitingAudio.
    harness.start();
    EXPECT_EQ(model.activityState(), TranslationActivityState::waiting);
    const std::vector<QJsonObject> health = harness.healthRows();
    ASSERT_FALSE(health.empty());
    EXPECT_EQ(health.back().value(QStringLiteral("phase")).toString(), QStringLiteral("awaitingAudio"));
    // A silence pause turns waiting into paused, and a sleeping capture in turn shows as
    // connecting.
    model.setSilencePaused(true);
    harness.controller->updateTranslationActivity();
    EXPECT_EQ(model.activityState(), TranslationActivityState::paused);
    model.session().captureSleeping = true;
    harness.controller->updateTranslationActivity();
    EXPECT_EQ(model.activityState(), TranslationActivityState::connecting);

    // When the state changes, only the stalled-upload text is replaced, by the waiting-for-update
    // text; any other status text stays as it was.
    model.setStatus(QStringLiteral("有人声，音频仍在上传；字幕暂未更新"));
    model.session().captureSleeping = false;
    harness.controller->updateTranslationActivity();
    EXPECT_EQ(model.status(), QStringLiteral("等待字幕更新…"));
    model.setStatus(QStringLiteral("别的文字"));
    model.setSilencePaused(false);
    harness.controller->updateTranslationActivity();
    EXPECT_EQ(model.status(), QStringLiteral("别的文字"));
    const QStringList events = harness.traceEvents();
    // Each state change above writes its own translation_activity row, so at least three are
    // expected.
    EXPECT_GE(events.count(QStringLiteral("translation_activity")), 3);
    harness.stop();
}

TEST(SessionEventsTest, SentencesBecomeRowsCaptionsHistoryAndReceipts)
{
    SessionHarness harness;
    harness.model->setSourceLanguage(SourceLanguage::english);
    harness.start();
    AppModel& model = *harness.model;
    const std::shared_ptr<ScriptedProvider> provider = harness.providers.front();
    const QString firstSession = model.session().subtitleSessionID;

    // A partial sentence shows on screen and updates the preview and the receipt, but no history
    // entry is made before it is final.
    provider->callbacks.onEvent(sentence(QStringLiteral("1"), QStringLiteral("你好"), false));
    EXPECT_TRUE(model.subtitleHistory().isEmpty());
    ASSERT_FALSE(model.subtitleLines().isEmpty());
    EXPECT_EQ(model.subtitleLines().front().text, QStringLiteral("你好"));
    EXPECT_EQ(model.sourcePreview(), QStringLiteral("hello 1"));
    // The receipt carries a running sequence number and the current subtitle session id.
    ASSERT_TRUE(model.auralumeReceipt().has_value());
    EXPECT_EQ(model.auralumeReceipt()->sequence, 1);
    EXPECT_EQ(model.auralumeReceipt()->session, firstSession);

    // The same final twice, then a final of spaces only: one history entry results, the repeat
    // makes no new receipt, and the blank text is not kept.
    provider->callbacks.onEvent(sentence(QStringLiteral("1"), QStringLiteral("你好。"), true));
    provider->callbacks.onEvent(sentence(QStringLiteral("1"), QStringLiteral("你好。"), true));
    provider->callbacks.onEvent(sentence(QStringLiteral("2"), QStringLiteral("  "), true));
    ASSERT_EQ(model.subtitleHistory().size(), 1);
    EXPECT_EQ(model.subtitleHistory().front().id, firstSession + QStringLiteral(":1"));
    // The repeated text made no receipt.
    EXPECT_EQ(model.auralumeReceipt()->sequence, 2);

    // A sentence from an object in no role is ignored.
    const auto stranger = std::make_shared<ScriptedProvider>(RealtimeProviderID::sonvela);
    // With no translator set, the provider holds no role in the session, so its sentence is
    // dropped.
    model.session().translator.reset();
    provider->callbacks.onEvent(sentence(QStringLiteral("3"), QStringLiteral("不该出现"), true));
    EXPECT_EQ(model.subtitleHistory().size(), 1);
    model.session().translator = provider;

    // A second connection whose provider reuses id "1" keeps its own caption.
    model.session().subtitleSessionID = QStringLiteral("SECOND");
    provider->callbacks.onEvent(sentence(QStringLiteral("1"), QStringLiteral("再见。"), true));
    ASSERT_EQ(model.subtitleHistory().size(), 2);
    EXPECT_EQ(model.subtitleHistory().back().id, QStringLiteral("SECOND:1"));

    // Publishing without a change writes nothing.
    const size_t published = rowsOf(harness.traceRows(), "subtitle_lines_published").size();
    // Publishing twice with no change in the lines adds no subtitle_lines_published row.
    harness.controller->publishSubtitles();
    harness.controller->publishSubtitles();
    EXPECT_EQ(rowsOf(harness.traceRows(), "subtitle_lines_published").size(), published);

    const std::vector<QJsonObject> sentences = rowsOf(harness.traceRows(), "translation_sentence");
    ASSERT_FALSE(sentences.empty());
    EXPECT_EQ(sentences.front().value(QStringLiteral("sentence_id")).toString(), QStringLiteral("1"));
    // The first traced sentence keeps the provider's sentence id and end time.
    EXPECT_EQ(sentences.front().value(QStringLiteral("provider_end_time")).toInt(), 900);
    const QJsonObject lines = rowsOf(harness.traceRows(), "subtitle_lines_published").back();
    // The published-lines row states what was measured: the model's assignment, not the pixels
    // drawn.
    EXPECT_EQ(lines.value(QStringLiteral("measurement")).toString(),
        QStringLiteral("AppModel.subtitleLines assignment; UI pixel render not verified"));
    harness.stop();
    // The stop clears lines and preview and saves one session with a finished outcome.
    EXPECT_TRUE(model.subtitleLines().isEmpty());
    EXPECT_TRUE(model.sourcePreview().isEmpty());
    ASSERT_EQ(harness.history->sessions().size(), 1);
    EXPECT_EQ(harness.history->sessions().front().outcome, SavedSubtitleSession::Outcome::finished);
}

TEST(SessionEventsTest, ProviderReportsAndTheirRoles)
{
    SessionHarness harness;
    harness.model->setSourceLanguage(SourceLanguage::english);
    harness.start();
    AppModel& model = *harness.model;
    const std::shared_ptr<ScriptedProvider> provider = harness.providers.front();

    // A connected event is logged as the session being set up.
    provider->callbacks.onEvent(TranslationEvent::connected());
    EXPECT_TRUE(model.logs().last().endsWith(QStringLiteral("  翻译会话已建立")));

    // The shown backlog of about 3.0 s matches 96000 bytes at 32000 bytes per second, not the
    // snapshot's third field of 3.5. The backlog is also logged once.
    provider->callbacks.onQueueStatus(AudioQueueSnapshot { 96000, 0, 3.5 });
    EXPECT_EQ(model.status(), QStringLiteral("音频发送积压约 3.0 秒；字幕可能延迟"));
    EXPECT_TRUE(model.logs().last().endsWith(QStringLiteral("  音频发送已积压；字幕可能延迟")));
    // A growing backlog updates the status to 3.5 s (112000 bytes) but logs no second line.
    const int lines = model.logs().size();
    provider->callbacks.onQueueStatus(AudioQueueSnapshot { 112000, 0, std::nullopt });
    EXPECT_EQ(model.status(), QStringLiteral("音频发送积压约 3.5 秒；字幕可能延迟"));
    EXPECT_EQ(model.logs().size(), lines);
    // The backlog text stays with 80000 in the second field and gives way to the normal
    // translating status at 100000.
    provider->callbacks.onQueueStatus(AudioQueueSnapshot { 112000, 80000, std::nullopt });
    EXPECT_EQ(model.status(), QStringLiteral("音频发送积压约 3.5 秒；字幕可能延迟"));
    provider->callbacks.onQueueStatus(AudioQueueSnapshot { 112000, 100000, std::nullopt });
    EXPECT_EQ(model.status(), QStringLiteral("正在翻译英语音频"));

    SourceTranscriptUpdate update;
    // A 200-character source update is cut to 180 characters in both the session's cloud preview
    // and the model's preview.
    update.text = QString(200, QLatin1Char('a'));
    provider->callbacks.onSourceUpdate(update);
    EXPECT_EQ(model.session().cloudSourcePreview.size(), 180);
    EXPECT_EQ(model.sourcePreview().size(), 180);

    // With the relay's reconnects used up, the close ends the session.
    model.session().recoveryAttempts = 3;
    provider->callbacks.onEvent(TranslationEvent::closed());
    EXPECT_EQ(model.status(), QStringLiteral("翻译失败：翻译连接中断，请重试"));
    EXPECT_EQ(model.activityState(), TranslationActivityState::failed);
    ASSERT_TRUE(runUntil([&model] { return !model.running() && model.session().translator == nullptr; }));
    EXPECT_EQ(provider->cancelCalls, 1);
    const std::vector<QJsonObject> rows = harness.traceRows();
    const std::vector<QJsonObject> stops = rowsOf(rows, "session_stop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops.front().value(QStringLiteral("reason")).toString(), QStringLiteral("translation_failure"));
    EXPECT_EQ(rowsOf(rows, "translation_failure").front().value(QStringLiteral("category")).toString(),
        QStringLiteral("provider_or_transport"));
    harness.stop();
}

TEST(SessionEventsTest, AFailureReportedAndThrownByTheConnectIsHandledOnce)
{
    SessionHarness harness;
    harness.model->setSourceLanguage(SourceLanguage::english);
    // The scripted provider both reports its connect failure and throws it, and the controller
    // must handle it once: one failed log line, one failure row in the local_audio_queue category,
    // one stop row and one capture stop.
    harness.prepareProvider = [](ScriptedProvider& provider) {
        provider.connectFailure = QStringLiteral("本机音频发送队列尚未就绪");
        provider.reportFailureBeforeThrow = true;
    };
    harness.start();
    AppModel& model = *harness.model;
    ASSERT_TRUE(runUntil([&model] { return !model.running(); }));
    EXPECT_EQ(model.status(), QStringLiteral("翻译失败：本机音频发送队列尚未就绪"));
    EXPECT_EQ(model.logs().filter(QStringLiteral("翻译失败")).size(), 1);
    const std::vector<QJsonObject> rows = harness.traceRows();
    ASSERT_EQ(rowsOf(rows, "translation_failure").size(), 1u);
    EXPECT_EQ(rowsOf(rows, "translation_failure").front().value(QStringLiteral("category")).toString(),
        QStringLiteral("local_audio_queue"));
    EXPECT_EQ(rowsOf(rows, "session_stop").size(), 1u);
    EXPECT_EQ(model.session().connectingClient, nullptr);
    EXPECT_EQ(harness.captures.front()->stopCalls, 1);
    harness.stop();
    // The harness's later stop, after the failure ended the session, writes no second stop row.
    EXPECT_EQ(rowsOf(harness.traceRows(), "session_stop").size(), 1u);
}

} // namespace
} // namespace sonvela::test
