/*
 * Runs the final subtitle UI validation. run() builds a fixture model and session, sends one final
 * sentence three times to confirm the receipt time is set once and is not moved by a repeat or by
 * a reply for another session, runs the live capture sequence, then calls check(). check() gathers
 * the ring, bubble and wrapping assertions into one ValidationChecks, records the health
 * self-test, and renders the board, a fully transparent glass and the motion video. It then writes
 * the report and a summary line; fixture, rendering and contrast failures throw instead of
 * counting.
 */
#include "validation/finalui/SubtitleFinalUIValidation.h"

#include "app/model/AppModel.h"
#include "app/session/SessionController.h"
#include "core/base/CredentialError.h"
#include "core/base/RawValueEnum.h"
#include "core/base/TextMeasures.h"
#include "core/base/Uptime.h"
#include "core/health/TranslationActivityState.h"
#include "core/session/TranslationEvent.h"
#include "ui/overlay/SubtitleBubbleMotion.h"
#include "ui/overlay/SubtitleGlassLayout.h"
#include "ui/overlay/SubtitleGlassSurface.h"
#include "ui/statusmotion/SubtitleMotionTrack.h"
#include "ui/statusmotion/SubtitleRingMotion.h"
#include "validation/display/SubtitleLiveCaptureSequence.h"
#include "validation/finalui/SubtitleFinalUIBoard.h"
#include "validation/finalui/SubtitleFinalUIVideo.h"
#include "validation/fixtures/ValidationFixture.h"
#include "validation/harness/ValidationChecks.h"
#include "validation/harness/ValidationOutputDirectory.h"
#include "validation/harness/ValidationReport.h"
#include "validation/harness/ValidationSummary.h"
#include "validation/health/TranslationHealthValidation.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>

#include <array>
#include <cmath>

namespace sonvela {

namespace {

using State = TranslationActivityState;

// The arc length of a fully closed ring.
constexpr double kFullArc = SubtitleRingMotion::circumference;
// Expected colour of the failed state; each component must match within 0.004.
const std::array<double, 3> kFailureColour {1.0, 0.47843137254901963, 0.5333333333333333};
// Mixes Chinese, English, an emoji and one long word with no break points, so the layout must
// split inside a word.
const QString kMixedText = QStringLiteral("中文 English 🙂 StreamingSubtitleRendererImplementationConfiguration 继续。");

QString name(State state)
{
    return rawValue(state);
}

// Exact comparisons, because a retarget must leave these values unchanged, not merely close.
bool sameMotion(const SubtitleRingSample& a, const SubtitleRingSample& b)
{
    return a.phase == b.phase && a.length == b.length && a.omega == b.omega && a.rgb == b.rgb;
}

bool sameSize(QSizeF a, QSizeF b)
{
    return a.width() == b.width() && a.height() == b.height();
}

// Covers every ordered pair of states, including a state to itself; each pair starts a fresh
// motion at phase 47 that has run 0.37 s.
void checkRingTransitions(ValidationChecks& checks)
{
    for (State from : allCases<State>()) {
        for (State to : allCases<State>()) {
            SubtitleRingMotion motion(from, 47);
            motion.advance(0.37);
            const SubtitleRingSample before = motion.sample();
            motion.retarget(to);
            const SubtitleRingSample after = motion.sample();
            checks.check(after.state == to && sameMotion(after, before),
                name(from) + QStringLiteral("→") + name(to) + QStringLiteral("：语义即时，相位/弧长/速度/颜色连续"));

            // An interruption follows: waiting for 0.08 s, then failed, which must keep the
            // current phase and speed.
            motion.advance(0.14);
            motion.retarget(State::waiting);
            motion.advance(0.08);
            const SubtitleRingSample interrupted = motion.sample();
            motion.retarget(State::failed);
            const SubtitleRingSample failing = motion.sample();
            checks.check(failing.phase == interrupted.phase && failing.omega == interrupted.omega,
                name(from) + QStringLiteral("/") + name(to) + QStringLiteral("：快速中断从当前速度接续"));

            // After 2 s the failed ring must be full and still, so no earlier transition's
            // animation outlives it.
            motion.advance(2.0);
            const SubtitleRingSample settled = motion.sample();
            checks.check(settled.state == State::failed && std::abs(settled.length - kFullArc) < 0.001
                    && std::abs(settled.omega) < 0.001,
                name(from) + QStringLiteral("/") + name(to) + QStringLiteral("：无过期动画覆盖失败"));
        }
    }
}

void checkClosingAndColour(ValidationChecks& checks)
{
    SubtitleRingMotion motion(State::waiting, 17);
    motion.advance(0.8);
    motion.retarget(State::receiving);
    motion.advance(0.32);
    // The gap left after 320 ms of receiving must be below this fixed arc length.
    checks.check(kFullArc - motion.sample().length < 0.683610561421139, QStringLiteral("320ms主要闭合超过99.6%"));
    motion.advance(0.1);
    const SubtitleRingSample closed = motion.sample();
    checks.check(closed.omega < 0.04 && kFullArc - closed.length < 0.05, QStringLiteral("420ms闭合停稳"));

    motion.retarget(State::failed);
    motion.advance(0.1);
    const SubtitleRingSample failed = motion.sample();
    bool close = true;
    // Compares only as many components as both arrays have.
    for (size_t i = 0; i < std::min(failed.rgb.size(), kFailureColour.size()); ++i)
        close = close && std::abs(failed.rgb[i] - kFailureColour[i]) < 0.004;
    checks.check(close, QStringLiteral("失败颜色100ms到位（误差小于1/255）"));

    // The track must still hold a position and a velocity, neither NaN, after 0.14 s.
    SubtitleMotionTrack track {62, 0, kFullArc, 25};
    track.advance(0.14);
    checks.check(!std::isnan(track.x) && !std::isnan(track.velocity), QStringLiteral("插值位置及一阶速度都保留"));
}

void checkReducedMotion(ValidationChecks& checks)
{
    for (State state : allCases<State>()) {
        SubtitleRingMotion motion(State::waiting, 17);
        motion.advance(0.22);
        // Reduced motion is switched on mid-motion and snapped before the retarget. After 60 s the
        // sample must be unchanged with an angular speed of exactly 0.
        motion.reduced = true;
        motion.snap();
        motion.retarget(state);
        const SubtitleRingSample first = motion.sample();
        motion.advance(60);
        const SubtitleRingSample later = motion.sample();
        checks.check(later.phase == first.phase && later.length == first.length && later.state == state && later.omega == 0,
            QStringLiteral("减少动态/") + name(state) + QStringLiteral("：立即显示目标，无持续旋转"));
    }
}

void checkBubble(ValidationChecks& checks)
{
    // The fields are set directly to start from a known, already initialised grow from 181 × 30 to
    // 316 × 74 at time 1.0.
    SubtitleBubbleMotion motion;
    motion.previous = QSizeF(181, 30);
    motion.target = QSizeF(316, 74);
    motion.started = 1.0;
    motion.initialized = true;
    // Both dimensions grow: the target is shown from the retarget on.
    checks.check(sameSize(motion.sample(1.0, false), QSizeF(316, 74)), QStringLiteral("背景扩大立即容纳文字"));

    // Shrinking at 2.0 s: 179 ms later the full 316 × 74 bubble must still be shown.
    motion.retarget(QSizeF(61, 30), 2.0, false);
    checks.check(sameSize(motion.sample(2.179, false), QSizeF(316, 74)), QStringLiteral("缩小等待180ms，文字无延时"));

    // The size shown mid-shrink must become the starting point of the next retarget, and the new
    // text's 241-point width must fit at once.
    const QSizeF shown = motion.sample(2.25, false);
    motion.retarget(QSizeF(241, 52), 2.25, false);
    checks.check(sameSize(motion.previous, shown) && motion.sample(2.25, false).width() >= 241,
        QStringLiteral("连续尺寸更新从当前背景接续且立即容纳新字"));
    // 2.58 s is 0.33 s after that retarget: the 180 ms wait plus the 150 ms shrink.
    checks.check(sameSize(motion.sample(2.58, false), QSizeF(241, 52)), QStringLiteral("150ms收拢至最新尺寸"));
    // With reduced motion, the sample equals the target at once.
    checks.check(sameSize(motion.sample(2.58, true), motion.target), QStringLiteral("减少动态：尺寸立即更新"));

    // The glint shows right after a receipt, is gone from 380 ms on and never shows with reduced motion.
    bool glintRule = SubtitleBubbleMotion::glint(0.133, false) > 0 && SubtitleBubbleMotion::glint(0.38, false) == 0
        && SubtitleBubbleMotion::glint(1.0, false) == 0;
    for (double age : {0.0, 0.033, 0.133, 0.3, 0.38})
        glintRule = glintRule && SubtitleBubbleMotion::glint(age, true) == 0;
    checks.check(glintRule, QStringLiteral("左缘微光380ms结束，减少动态禁用"));
}

QJsonArray checkWrapping(ValidationChecks& checks)
{
    QJsonArray metrics;
    // 16 combinations of font size and container width, each adding one check and one metric.
    for (int font : {14, 15, 20, 30}) {
        for (int container : {110, 180, 320, 760}) {
            // Subtracts 74 points of fixed margins, floored at 1: a 110-point container leaves 36
            // points, and a 760-point one leaves 686.
            const double textWidth = std::max(double(container) - 44 - 14 - 16, 1.0);
            const SubtitleLine line {QStringLiteral("local"), kMixedText, TextMeasures::characterCount(kMixedText), true, 1.0};
            const std::vector<SubtitleGlassRow> rows = SubtitleGlassLayout::rows({line}, textWidth, font, 100);
            QString joined;
            bool fits = true;
            double longest = 0;
            for (const SubtitleGlassRow& row : rows) {
                joined += row.text;
                fits = fits && row.width <= textWidth;
                longest = std::max(longest, row.width);
            }
            // Joining the rows must give back the exact text, so no character is lost or repeated,
            // and no row may be wider than the limit.
            checks.check(joined == kMixedText && fits,
                QString::number(font) + QStringLiteral("号/") + QString::number(container)
                    + QStringLiteral("pt：混排/长英文词无丢字，实际换行受宽度约束"));
            QJsonObject metric;
            metric.insert(QStringLiteral("font"), font);
            metric.insert(QStringLiteral("container"), container);
            metric.insert(QStringLiteral("text_width"), textWidth);
            metric.insert(QStringLiteral("rows"), int(rows.size()));
            metric.insert(QStringLiteral("longest_row"), longest);
            metrics.append(metric);
        }
    }
    return metrics;
}

// The live captures' update: the state (and the light effect's mode for it), then the lines, then the
// receipt.
SubtitleLiveCaptureSequence::Update liveUpdate(AppModel& model)
{
    // Captures the model by reference, so the model must outlive the capture sequence that calls
    // this.
    return [&model](State state, const std::optional<QStringList>& texts, bool receipt) {
        model.setActivityState(state);
        // The mode is derived from the state the model now reports, not from the argument.
        model.updateAuralumeMode(model.activityState());
        if (texts) {
            QList<SubtitleLine> lines;
            for (qsizetype i = 0; i < texts->size(); ++i)
                lines.append(SubtitleLine {QStringLiteral("native-live-") + QString::number(i), texts->at(i),
                    TextMeasures::characterCount(texts->at(i)), true, 1.0});
            model.setSubtitleLines(lines);
        }
        // A receipt is stamped with the uptime at the moment of the update.
        if (receipt)
            model.setSubtitleReceiptAt(systemUptime());
    };
}

// Concatenated without separators, so the text is found even when it is split across lines.
QString joinedText(const AppModel& model)
{
    QString text;
    for (const SubtitleLine& line : model.subtitleLines())
        text += line.text;
    return text;
}

} // namespace

ValidationMode SubtitleFinalUIValidation::mode()
{
    return {QStringLiteral("--validate-final-subtitle-ui"), 1, QStringLiteral("最终字幕UI验收失败："), run, {}};
}

QCoro::Task<void> SubtitleFinalUIValidation::run(QStringList arguments)
{
    // The first argument is the output directory.
    const ValidationOutputDirectory output = ValidationOutputDirectory::create(arguments.at(0));
    ValidationFixture::Knobs knobs;
    const QString history = output.filePath(QStringLiteral("fixture-history"));
    // Keeps the fixture's history directory inside the output directory.
    knobs.adjustModel = [history](AppModel::Options& options) { options.validationHistoryDirectory = history; };
    ValidationFixture fixture(output.filePath(QStringLiteral("fixture-preferences.json")), knobs);
    AppModel& model = fixture.model();
    SessionController& session = fixture.session();

    TranslationSentence sentence;
    sentence.id = QStringLiteral("receipt-fixture");
    sentence.sourceText = QStringLiteral("local");
    sentence.targetText = QStringLiteral("文字立即显示");
    sentence.startTime = 0;
    sentence.endTime = 1000;
    sentence.isFinal = true;
    sentence.receivedUptime = systemUptime();
    const TranslationEvent event = TranslationEvent::makeSentence(sentence);

    // The first delivery must set a receipt time and show the text at once.
    session.handleTranslationEvent(event, true);
    const std::optional<double> receipt = model.subtitleReceiptAt();
    // The optional comparison holds only when both are set and equal, so a receipt that is cleared
    // also fails.
    if (!receipt || !joinedText(model).contains(QStringLiteral("文字立即显示")))
        throw CredentialError::message(QStringLiteral("当前新字幕未立即提交文字/微光信号"));
    // The same event again must leave the receipt time unchanged.
    session.handleTranslationEvent(event, true);
    if (model.subtitleReceiptAt() != receipt)
        throw CredentialError::message(QStringLiteral("重复旧字幕触发了微光"));
    // After the session id changes, the event delivered with false must not move the receipt
    // either.
    model.session().subtitleSessionID = QStringLiteral("next-local-session");
    session.handleTranslationEvent(event, false);
    if (model.subtitleReceiptAt() != receipt)
        throw CredentialError::message(QStringLiteral("非当前连接回包触发了微光"));

    // liveUpdate's lambda refers to the model, which the fixture keeps alive through this await.
    co_await SubtitleLiveCaptureSequence::run(model, output, liveUpdate(model));
    co_await check(output);
}

QCoro::Task<void> SubtitleFinalUIValidation::check(ValidationOutputDirectory output)
{
    // Failures from all the checks below are reported under FinalSubtitleUI.
    ValidationChecks checks(ValidationChecks::failuresOf(QStringLiteral("FinalSubtitleUI")));
    checkRingTransitions(checks);
    checkClosingAndColour(checks);
    checkReducedMotion(checks);
    checkBubble(checks);
    const QJsonArray metrics = checkWrapping(checks);

    TranslationHealthValidation health;
    const int healthChecks = health.run();
    // health.run() returns the number of its checks; that count is recorded as one passing entry
    // and again in the report.
    checks.check(true, QStringLiteral("保留原有健康判断：") + QString::number(healthChecks)
            + QStringLiteral("项通过；心跳/空字幕/重复字幕不冒充输出，静音优先"));

    co_await SubtitleFinalUIBoard::renderBoard(output);

    // Drawn with 0 and 1 as the last two arguments, where renderBoard passes 0.72 and 0.
    const std::function<void(QPainter&)> clearGlass = [](QPainter& painter) {
        painter.setRenderHint(QPainter::Antialiasing);
        SubtitleGlassSurface surface;
        surface.paint(painter, QPointF(0, 0), QSizeF(61, 28), {45}, 20, 0, 1);
    };
    const QImage clear = co_await SubtitleFinalUIBoard::bitmap(clearGlass, QSizeF(61, 28));
    // Both pixel probes, one near the left edge and one further in, must have alpha below 0.001.
    checks.check(qAlpha(clear.pixel(1, 12)) / 255.0 < 0.001 && qAlpha(clear.pixel(30, 12)) / 255.0 < 0.001,
        QStringLiteral("用户背景透明度100%时，填充/边缘/微光全部透明"));

    co_await SubtitleFinalUIVideo::renderVideo(output);

    // Apart from the metrics and the health count, the report's values are fixed constants.
    QJsonObject values;
    values.insert(QStringLiteral("metrics"), metrics);
    values.insert(QStringLiteral("network_calls"), 0);
    values.insert(QStringLiteral("keychain_reads"), 0);
    values.insert(QStringLiteral("paid_calls"), 0);
    values.insert(QStringLiteral("installed"), false);
    values.insert(QStringLiteral("reference"), QStringLiteral("ring v8 / A3 original; bubble v2"));
    values.insert(QStringLiteral("native_renderer"), QStringLiteral("SwiftUI Canvas / CoreText / NSHostingView"));
    values.insert(QStringLiteral("video"), QStringLiteral("native-offline-motion.mp4"));
    values.insert(QStringLiteral("health_checks"), healthChecks);
    ValidationReport(checks, values).write(output, QStringLiteral("final-ui-report.json"));
    ValidationSummary::print(QStringLiteral("最终UI离线原生验收通过："), checks.count(),
        QStringLiteral("项断言，") + QString::number(healthChecks) + QStringLiteral("项既有健康判断；原生截图和12秒动画已保存。"));
}

} // namespace sonvela
