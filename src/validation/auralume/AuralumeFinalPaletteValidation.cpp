/*
 * Runs the final-palette check in two parts, both driven by the four reference samples loaded from
 * the motion file. The coroutine lays out twelve light-effect views in a 3 × 4 grid of cells over
 * three backdrops and waits for them to render. Then, for each of three sizes, it places every
 * view with viewFrame, pins each view to a reference sample, screenshots the panel and reads back
 * each view's presented geometry for exact equality. continuousRun then drives a bare motion for
 * 7200 steps of 1/60 s with periodic receipts, and the results from both parts go into the JSON
 * report and the printed success line.
 */
#include "validation/auralume/AuralumeFinalPaletteValidation.h"

#include "app/model/AuralumeReceipt.h"
#include "app/model/AuralumeSize.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "ui/lighteffect/AuralumeView.h"
#include "ui/lighteffectmotion/AuralumeMotion.h"
#include "validation/auralume/AuralumeMotionSwitch.h"
#include "validation/auralume/AuralumeReferenceMotion.h"
#include "validation/auralume/AuralumeValidationPanel.h"
#include "validation/auralume/CalibratedColour.h"
#include "validation/harness/ValidationOutputDirectory.h"
#include "validation/harness/ValidationSummary.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include <algorithm>
#include <cmath>
#include <QScopeGuard>
#include <functional>

namespace sonvela {

namespace {

// Cells step 156 pt across, so the four columns span 12 + 3 × 156 + 148 = 628 pt, which leaves 12
// pt free on the right of the 640 pt panel.
constexpr QSize palettePanelSize(640, 348);
constexpr QSize cellSize(148, 104);
const QString session = QStringLiteral("final-palette");
const QString successLabel = QStringLiteral("Final-mixed-v4 原生配色：3 档、3 背景、");
const QString successTail = QStringLiteral(" 个同相位样本；连续 120 秒通过。");

// Where a view of this size sits in its cell: centred across, its middle 63 pt above the cell's bottom.
// Qt places widgets on whole points, so a half point (46.5 pt across at 125 %) is dropped.
QRect viewFrame(AuralumeSize size)
{
    // Example at 125 %: k = 1.25 gives a 55 × 25 frame, left = (148 − 55) / 2 = 46.5 floored to
    // 46, bottom = 63 − 12.5 = 50.5, and top = floor(104 − 50.5 − 25) = 28.
    const double k = percent(size) / 100.0;
    const int width = int(std::lround(44 * k));
    const int height = int(std::lround(20 * k));
    const double left = (cellSize.width() - 44 * k) * 0.5;
    const double bottom = 63 - 20 * k * 0.5;
    return QRect(int(std::floor(left)), int(std::floor(cellSize.height() - bottom - 20 * k)), width, height);
}

bool isExactly(const QVariantMap& geometry, const QString& key, double expected)
{
    const QVariant value = geometry.value(key);
    // The value must be a double and compare equal with ==; a missing key, an int-typed value or a
    // string holding the same number all fail.
    return value.isValid() && value.typeId() == QMetaType::Double && value.toDouble() == expected;
}

// The continuous run on a motion alone, nothing drawn. Returns whether each palette group was seen.
std::pair<bool, bool> continuousRun()
{
    AuralumeSample initial;
    initial.amp = 0.07;
    initial.speed = 0.13;
    initial.bright = 0.64;
    initial.tint = { 1, 1, 1 };
    initial.phase = 0.9;
    initial.logo = 1.0;
    AuralumeMotion motion(0, initial);
    AuralumeMotionSwitch::session(motion, session);
    AuralumeMotionSwitch::mode(motion, AuralumeMode::waiting);
    bool violetSeen = false;
    bool redSeen = false;
    double previousPhase = initial.phase;
    constexpr double step = 1.0 / 60;
    for (int n = 1; n <= 7200; ++n) {
        // A receipt is sent every 14 steps, about 4.3 per second. Each receipt carries the step
        // number n and the motion's current time; the 7200 steps make the 120 s recorded as
        // continuous_seconds.
        if (n % 14 == 0)
            motion.subtitle(AuralumeReceipt { session, n, QStringLiteral("字幕 ") + QString::number(n), motion.time, false });
        AuralumeMotionSwitch::advance(motion, step, 1, false);
        const AuralumeSample& sample = motion.sample;
        // The comparisons are negated so that a NaN also fails. The phase must rise strictly on
        // every step, the two palette weights may sum to at most 1 (with a 0.00001 tolerance), and
        // the amplitude must stay at or below 1.34.
        if (!(sample.phase > previousPhase) || !(sample.violetCyan + sample.redBlue <= 1.00001) || !(sample.amp <= 1.34001))
            throw NativeValidationCapture::failure(QStringLiteral("Continuous final palette motion left bounds"));
        previousPhase = sample.phase;
        // A group counts as seen once its weight exceeds 0.7 at any single step.
        violetSeen = violetSeen || sample.violetCyan > 0.7;
        redSeen = redSeen || sample.redBlue > 0.7;
    }
    if (!violetSeen || !redSeen)
        throw NativeValidationCapture::failure(QStringLiteral("Continuous palette did not visit both groups"));
    const std::pair<AuralumeMode, QString> quiet[] = { { AuralumeMode::mute, QStringLiteral("Mute must exclude normal palettes") },
        { AuralumeMode::recovering, QStringLiteral("Recovery must exclude normal palettes") } };
    // Mute is checked first and recovering second, on the same motion; each mode is advanced half
    // a second, after which both palette weights must be exactly zero.
    for (const auto& [mode, message] : quiet) {
        AuralumeMotionSwitch::mode(motion, mode);
        AuralumeMotionSwitch::advance(motion, 0.5, 1, false);
        if (motion.sample.violetCyan != 0 || motion.sample.redBlue != 0)
            throw NativeValidationCapture::failure(message);
    }
    return { violetSeen, redSeen };
}

} // namespace

ValidationMode AuralumeFinalPaletteValidation::mode()
{
    return { QStringLiteral("--validate-final-visual"), 2, failurePrefix, run, {} };
}

QString AuralumeFinalPaletteValidation::successLine(int samples)
{
    return ValidationSummary::line(successLabel, samples, successTail);
}

QCoro::Task<void> AuralumeFinalPaletteValidation::run(QStringList arguments)
{
    const ValidationOutputDirectory output = ValidationOutputDirectory::create(arguments.at(0));
    const QString motionPath = arguments.at(1);
    // View i shows references[i % 4], and with four views per row that is its column, so each
    // column shows the same sample over all three backdrops.
    const std::array<AuralumeSample, 4> references = AuralumeReferenceMotion::load(motionPath);
    // The display check comes after loading, so a bad motion file fails before the display is
    // looked at.
    if (!QGuiApplication::primaryScreen())
        throw NativeValidationCapture::failure(QStringLiteral("Final palette fixture or display unavailable"));

    AuralumeValidationPanel panel(palettePanelSize, AuralumeValidationPanel::Rounding::halfAwayFromZero);
    std::vector<QPointer<AuralumeView>> views;
    // A guard over a std::function, not a local type: the coroutine's frame (a type with linkage) holds it.
    const QScopeGuard<std::function<void()>> stopViews(std::function<void()>([&views] {
        for (const QPointer<AuralumeView>& view : views) {
            if (view)
                view->stop();
        }
    }));

    const std::shared_ptr<ReducedMotionSetting> desktopMotion = ReducedMotionSetting::desktop();
    // Row 0 is black, row 1 a calibrated grey and row 2 white. Rows are measured up from the
    // panel's bottom, so row 0's cells sit at y = 348 − 12 − 104 = 232.
    const QColor backdrops[] = { Qt::black, CalibratedColour::rgb(0.48, 0.49, 0.51), Qt::white };
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            auto* cell = new QWidget(panel.content());
            cell->setGeometry(12 + 156 * column, palettePanelSize.height() - (12 + 112 * row) - cellSize.height(), cellSize.width(),
                cellSize.height());
            cell->setAutoFillBackground(true);
            QPalette palette = cell->palette();
            palette.setColor(QPalette::Window, backdrops[row]);
            cell->setPalette(palette);
            auto* view = new AuralumeView(desktopMotion, cell);
            // The views start at the 150 % frame for the GPU wait; the size loop below replaces
            // this frame before the first capture.
            view->setGeometry(viewFrame(AuralumeSize::percent150));
            // Captions alternate by column, 紫青 in even columns and 红蓝 in odd ones; the caption
            // text is white only over the black row.
            auto* caption = new QLabel(column % 2 == 0 ? QStringLiteral("紫青") : QStringLiteral("红蓝"), cell);
            caption->setGeometry(10, cellSize.height() - 12 - 16, 120, 16);
            QFont font = caption->font();
            font.setPixelSize(11);
            caption->setFont(font);
            QPalette text = caption->palette();
            text.setColor(QPalette::WindowText, row == 0 ? Qt::white : Qt::black);
            caption->setPalette(text);
            views.push_back(view);
        }
    }
    panel.show();

    if (!co_await AuralumeValidationPanel::waitForGpu(views, 0.04))
        throw NativeValidationCapture::failure(QStringLiteral("Final palette Metal pipeline unavailable"));

    int samples = 0;
    for (const AuralumeSize size : { AuralumeSize::percent100, AuralumeSize::percent125, AuralumeSize::percent150 }) {
        // The sample is set once before the 0.15 s pause and again after it, then frames are
        // finished and a further 0.1 s passes before the screenshot and the geometry read-back.
        for (size_t i = 0; i < views.size(); ++i) {
            views[i]->setGeometry(viewFrame(size));
            views[i]->setSampleForValidation(references[i % 4]);
        }
        co_await AuralumeValidationPanel::sleep(0.15);
        for (size_t i = 0; i < views.size(); ++i)
            views[i]->setSampleForValidation(references[i % 4]);
        AuralumeValidationPanel::finishFrames(views);
        co_await AuralumeValidationPanel::sleep(0.1);
        // This gives the files final-mixed-v4-native-100.png, -125.png and -150.png.
        const QString name = QStringLiteral("final-mixed-v4-native-") + QString::number(percent(size)) + QStringLiteral(".png");
        AuralumeValidationPanel::writePng(output, name, panel.screenshot());
        const double k = percent(size) / 100.0;
        for (size_t i = 0; i < views.size(); ++i) {
            const QVariantMap geometry = views[i]->validationGeometry();
            const AuralumeSample& reference = references[i % 4];
            // Example at 125 %: the bounds must read exactly 55.0 × 25.0, and the phase and
            // amplitude must equal the reference exactly. Each size adds 12 samples, so a full run
            // reports 36.
            if (!isExactly(geometry, QStringLiteral("presented_phase"), reference.phase)
                || !isExactly(geometry, QStringLiteral("presented_amplitude"), reference.amp)
                || !isExactly(geometry, QStringLiteral("bounds_width_pt"), 44 * k)
                || !isExactly(geometry, QStringLiteral("bounds_height_pt"), 20 * k))
                throw NativeValidationCapture::failure(QStringLiteral("Final palette sample not presented at selected size"));
            ++samples;
        }
    }

    // The continuous run comes after the captures; if it throws, no report is written and no line
    // is printed.
    const auto [violetSeen, redSeen] = continuousRun();

    QJsonObject report;
    report.insert(QStringLiteral("source"), QFileInfo(motionPath).fileName());
    QJsonArray frames;
    for (const int frame : AuralumeReferenceMotion::referenceFrames)
        frames.append(frame);
    report.insert(QStringLiteral("reference_frames"), frames);
    report.insert(QStringLiteral("native_captures"), 3);
    report.insert(QStringLiteral("samples"), samples);
    report.insert(QStringLiteral("continuous_seconds"), 120);
    report.insert(QStringLiteral("violet_seen"), violetSeen);
    report.insert(QStringLiteral("red_seen"), redSeen);
    // paid_calls and real_subtitles_read are written as fixed zeros, not counted.
    report.insert(QStringLiteral("paid_calls"), 0);
    report.insert(QStringLiteral("real_subtitles_read"), 0);
    output.writeFile(QStringLiteral("final-palette-report.json"), QJsonDocument(report).toJson(QJsonDocument::Indented));
    // This prints the same text that successLine builds for this sample count.
    ValidationSummary::print(successLabel, samples, successTail);
}

} // namespace sonvela
