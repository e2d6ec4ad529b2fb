// Translation events: sentences into the timeline, the history and the caption list; the subtitle rows
// and the source preview published on a change.

#include "app/session/SessionController.h"

#include "app/model/AppModel.h"
#include "app/session/SessionSlots.h"
#include "core/subtitles/SubtitlePagination.h"
#include "core/async/MainThread.h"
#include "core/async/TaskSpawner.h"
#include "core/history/SubtitleHistoryLibrary.h"
#include "core/base/RawValueEnum.h"
#include "core/ondevice/EarlyPreviewSession.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace sonvela {

namespace {

// The row width used when there is no overlay panel; it equals a 900 pt frame minus the 74 pt of
// margins below.
constexpr double defaultRowWidth = 826;
// A fixed label traced with each publish, saying what a publish measures.
const QString publishMeasurement = QStringLiteral("AppModel.subtitleLines assignment; UI pixel render not verified");

// The first `count` user-perceived characters of text.
QString leadingCharacters(const QString& text, int64_t count)
{
    // The loop counts grapheme boundaries from the start. A count of 0 gives an empty string, and
    // a count beyond the text stops at the last boundary, so the whole text is returned.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int64_t seen = 0;
    qsizetype end = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
        ++seen;
    }
    return text.left(end);
}

} // namespace

void SessionController::handleTranslationEvent(const TranslationEvent& event, bool presentationReceiptAllowed)
{
    assertMainThread();
    AppModel& model = *m_model;
    SessionRuntime& session = model.session();
    switch (event.kind()) {
    case TranslationEvent::Kind::connected:
        log(QStringLiteral("翻译会话已建立"));
        traceEvent(QStringLiteral("translation_connected"), {});
        return;
    // A close drops the translator and waits for sound to continue. The sonvela provider also
    // schedules a balance refresh.
    case TranslationEvent::Kind::closed:
        log(QStringLiteral("翻译会话已关闭"));
        traceEvent(QStringLiteral("translation_closed"), {});
        session.translator.reset();
        model.setStatus(QStringLiteral("翻译连接已结束，等待声音自动继续"));
        if (model.provider() == RealtimeProviderID::sonvela)
            refreshBalanceLater();
        return;
    case TranslationEvent::Kind::sentence:
        break;
    }
    const TranslationSentence& sentence = *event.sentence();
    const double at = uptime();
    // Taken before caption() and compared with a second snapshot at the same `at`. A receipt is
    // issued only if this sentence raised the translated-update count.
    const int64_t before = session.translationHealth.snapshot(at, 0).translatedUpdates;
    // Keys are namespaced by the connection's subtitle session ID, and the timeline and the
    // history both use the keyed form.
    const QString key = session.subtitleSessionID + QStringLiteral(":") + sentence.id;
    session.translationHealth.caption(key, sentence.targetText, uptime());
    updateTranslationActivity();
    // A final sonvela sentence resets the reconnection attempt counter.
    if (model.provider() == RealtimeProviderID::sonvela && sentence.isFinal)
        session.recoveryAttempts = 0;
    traceEvent(QStringLiteral("translation_sentence"),
        { { QStringLiteral("sentence_id"), sentence.id }, { QStringLiteral("source_text"), sentence.sourceText },
            { QStringLiteral("target_text"), sentence.targetText },
            { QStringLiteral("provider_start_time"), static_cast<qint64>(sentence.startTime) },
            { QStringLiteral("provider_end_time"), static_cast<qint64>(sentence.endTime) },
            { QStringLiteral("is_final"), sentence.isFinal } });
    // The first sentence of a session, from any provider, ends the on-device early preview: its
    // text, its sessions and its buffer are all cleared.
    if (!session.tencentTargetSeen) {
        session.tencentTargetSeen = true;
        session.earlyPreviewText.reset();
        cancelAndClear(session.earlyPreview);
        cancelAndClear(session.connectingEarlyPreview);
        session.earlyPreviewBuffer.clear();
    }

    // A copy of the rows from before this sentence, used to decide whether latency should be
    // reported.
    const QList<SubtitleLine> previous = model.subtitleLines();
    TranslationSentence keyed = sentence;
    keyed.id = key;
    const double wallClock = nowSeconds();
    session.timeline.accept(keyed, wallClock);
    if (m_options.history)
        m_options.history->accept(key, sentence.targetText, sentence.isFinal, wallClock);
    // Only final, non-blank text enters the caption history. A final that repeats an existing key
    // replaces that record in place, so the history never holds two records with the same key.
    if (sentence.isFinal && !sentence.targetText.trimmed().isEmpty()) {
        QList<SubtitleRecord> records = model.subtitleHistory();
        const SubtitleRecord record { key, sentence.targetText, now() };
        const auto existing = std::find_if(records.begin(), records.end(),
            [&key](const SubtitleRecord& candidate) { return candidate.id == key; });
        if (existing != records.end())
            *existing = record;
        else
            records.append(record);
        model.setSubtitleHistory(records);
    }
    publishSubtitles();

    if (presentationReceiptAllowed) {
        const int64_t after = session.translationHealth.snapshot(at, 0).translatedUpdates;
        if (before < after)
            model.issueAuralumeReceipt(sentence.targetText, at);
    }
    if (!model.subtitleLines().isEmpty())
        orderPanelFront();
    // Latency is reported only when this sentence changed the rows and a publish time has been
    // recorded.
    if (model.latencyDebugEnabled() && model.subtitleLines() != previous && session.lastSubtitlePublishedUptime)
        reportSubtitleLatency(sentence.id);
}

// The language label is the chosen source, else the detected one, else "auto".
void SessionController::reportSubtitleLatency(const QString& sentenceID)
{
    AppModel& model = *m_model;
    const SessionRuntime& session = model.session();
    QString language = QStringLiteral("auto");
    if (model.sourceLanguage() != SourceLanguage::automatic)
        language = rawValue(model.sourceLanguage());
    else if (model.detectedLanguage())
        language = rawValue(*model.detectedLanguage());
    const std::optional<LatencyDebugMonitor::Report> report = model.latencyMonitor().submitted(sentenceID,
        model.currentModelID(), language, *session.lastSubtitlePublishedUptime);
    if (!report)
        return;
    model.setLatencySnapshot(model.latencyMonitor().snapshot());
    m_options.printLine(report->text);
    traceEvent(QStringLiteral("latency_subtitle"), report->fields);
}

void SessionController::publishSubtitles()
{
    assertMainThread();
    AppModel& model = *m_model;
    SessionRuntime& session = model.session();
    // The caption's width inside the panel: 44 pt on the left, 14 and 16 pt on the right.
    SubtitlePanelControl* panel = model.overlay();
    // The panel's width minus 74 pt of margins, floored at 1: a 900 pt frame gives 826.
    const double maxWidth = std::max(1.0, panel ? panel->frameWidth() - 44 - 14 - 16 : defaultRowWidth);
    const std::vector<SubtitleLine> visible
        = session.timeline.visibleLines(nowSeconds(), maxWidth, model.subtitleFontSize(), model.subtitleMaxRows());
    QList<SubtitleLine> rows(visible.begin(), visible.end());
    // Before the first sentence of the session the on-device early preview fills the panel, a page a row.
    if (rows.isEmpty() && !session.tencentTargetSeen && session.earlyPreviewText && !session.earlyPreviewText->isEmpty()
        && session.typesetter) {
        const std::vector<QString> pages = SubtitlePagination::pages(*session.typesetter, *session.earlyPreviewText,
            std::max(1.0, maxWidth - 8), model.subtitleFontSize(), 1);
        // The page count is capped by the maximum rows, and a negative maximum counts as zero.
        const qsizetype count = std::min<qsizetype>(static_cast<qsizetype>(pages.size()), std::max(0, model.subtitleMaxRows()));
        for (qsizetype i = 0; i < count; ++i)
            rows.append({ QStringLiteral("early-preview:row:") + QString::number(i), pages[static_cast<size_t>(i)], 0, true, 1.0 });
    }

    // The source preview prefers the timeline's source text, then the cloud preview, then the
    // detection preview.
    QString candidate = session.timeline.sourceText();
    if (candidate.isEmpty())
        candidate = session.cloudSourcePreview;
    if (candidate.isEmpty())
        candidate = session.detectionPreview;

    // Rows are set and traced only when they differ from the published ones, so an unchanged
    // publish leaves no trace.
    if (rows != model.subtitleLines()) {
        model.setSubtitleLines(rows);
        if (model.latencyDebugEnabled())
            session.lastSubtitlePublishedUptime = uptime();
        QVariantList lines;
        for (const SubtitleLine& row : rows) {
            lines.append(QVariantMap { { QStringLiteral("id"), row.id }, { QStringLiteral("text"), row.text },
                { QStringLiteral("confirmed_characters"), static_cast<qint64>(row.confirmedCharacters) },
                { QStringLiteral("confirmed_text"), leadingCharacters(row.text, row.confirmedCharacters) },
                { QStringLiteral("is_newest"), row.isNewest }, { QStringLiteral("opacity"), row.opacity } });
        }
        traceEvent(QStringLiteral("subtitle_lines_published"),
            { { QStringLiteral("measurement"), publishMeasurement }, { QStringLiteral("source_preview"), candidate },
                { QStringLiteral("pending_display_rows"), session.timeline.pendingRowCount() },
                { QStringLiteral("superseded_unread_rows"), static_cast<qint64>(session.timeline.skippedUnreadRows()) },
                { QStringLiteral("lines"), lines } });
    }
    if (candidate != model.sourcePreview()) {
        model.setSourcePreview(candidate);
        traceEvent(QStringLiteral("source_preview_published"), { { QStringLiteral("source_preview"), candidate } });
    }
    // A hidden panel is brought to the front on every publish, even when nothing changed.
    if (panel && !panel->isVisible())
        panel->orderFront();
}

// Fire-and-forget: the task handle is not kept, and the refresh ignores the cancellation token.
void SessionController::refreshBalanceLater()
{
    if (!m_options.account)
        return;
    const std::shared_ptr<SessionAccountFlow> account = m_options.account;
    spawnTask(this, [account](CancellationToken) { return account->refreshAccountBalance(); });
}

} // namespace sonvela
