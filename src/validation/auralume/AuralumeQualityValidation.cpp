/*
 * Runs the quality check of the light effect's quiet looks on a panel of six real views, two modes
 * over three backdrops. It takes one underlay screenshot with every view hidden, then follows the
 * plan from captures(): each view is frozen with placementOffset and fixedSample, the panel is
 * shot, and every capsule is measured against the underlay and checked by judge. The cells vector
 * is shared with a scope guard that stops every view still alive when run ends or throws. The
 * report is written before any failure is thrown, and only a run without failures goes on to the
 * motion recording.
 */
#include "validation/auralume/AuralumeQualityValidation.h"

#include "app/model/AuralumeInput.h"
#include "app/model/AuralumeMode.h"
#include "app/model/AuralumeSample.h"
#include "core/base/Uptime.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "ui/lighteffect/AuralumeView.h"
#include "validation/auralume/AuralumeQualityMeasure.h"
#include "validation/auralume/AuralumeSwatchBackdrop.h"
#include "validation/auralume/AuralumeValidationPanel.h"
#include "validation/harness/ValidationSummary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <set>
#include <utility>
#include <cstdio>
#include <QScopeGuard>
#include <functional>

namespace sonvela {

namespace {

// Panel size in points; run lays out the backdrops from its bottom edge upwards.
constexpr QSize qualityPanelSize(420, 210);
constexpr QSize qualityBackdropSize(124, 80);
// Left edge of each backdrop kind: 124-pt backdrops with a 4-pt gap, so 18 + 124 + 4 = 146 and 146
// + 128 = 274.
constexpr int backdropLeft[] = { 18, 146, 274 };
// The capsule's place inside its backdrop, bottom-left corner (18, 30) in bottom-left coordinates.
constexpr int viewLeft = 18;
constexpr int viewBottom = 30;

// Goes into the report under "method" as text only; nothing in the run reads it.
const QString method = QStringLiteral(
    "Actual screen-composited native44x20. Core62x20 physical pixels at2x; glyph72x28 physical pixels, containing the "
    "complete native glyph. Raw pixels. Arc measure includes the full89x41 coverage grid when fractional placement adds "
    "one pixel; it does not crop that extra coverage column/row. Arc continuity is8-connected contrast>=3 codevalues "
    "in3px annulus, with every32 angular bins belonging to one connected component. Scene backgrounds are separately "
    "captured. Values are sRGB codevalues, not physical luminance/perceptual proof.");

} // namespace

// Outside the anonymous namespace: run keeps its cells and its plan of captures across its awaits, in a
// frame whose type has linkage.
namespace auralume_quality_validation {

// One view and its place in the grid; kind is both the backdrop index given to
// AuralumeSwatchBackdrop and the index into backdropLeft.
struct QualityCell {
    // A QPointer turns null if the view is deleted, which the stop guard tests before calling
    // stop.
    QPointer<AuralumeView> view;
    int row = 0; // 0 mute, 1 idle
    // judge has mode-specific checks only for kinds 0 and 1, so kind 2 cells face only the phase,
    // drawable and arc checks.
    int kind = 0;
};

// One planned screenshot: the phase every view is frozen at, and a sub-point offset in points with
// x to the right and y upwards.
struct Capture {
    double phase = 0;
    double xOffset = 0;
    double yOffset = 0;
};

} // namespace auralume_quality_validation

namespace {

// The first 24 plan entries vary only the phase; run treats every later index as an offset
// capture.
constexpr int fixedPhaseCaptures = 24;

// Builds 40 captures: phases 0.9, 1.4, … 12.4 (0.9 + 0.5 · 23) at zero offset, then phase 4.36 at
// each of the 4 × 4 offsets in eighths of a point, with x in the outer loop and y in the inner.
std::vector<auralume_quality_validation::Capture> captures()
{
    std::vector<auralume_quality_validation::Capture> result;
    for (int i = 0; i < fixedPhaseCaptures; ++i)
        result.push_back({ 0.9 + 0.5 * i, 0, 0 });
    const double offsets[] = { 0, 0.125, 0.25, 0.375 };
    for (const double x : offsets) {
        for (const double y : offsets)
            result.push_back({ 4.36, x, y });
    }
    return result;
}

// Row 0 is mute; any other row is idle.
AuralumeMode modeOf(int row)
{
    return row == 0 ? AuralumeMode::mute : AuralumeMode::idle;
}

// Starts from the mode's preset and overrides only the phase and logo: logo is 0 in the mute row
// and 1 in the idle row.
AuralumeSample fixedSample(int row, double phase)
{
    AuralumeSample sample = AuralumeSample::preset(modeOf(row));
    sample.phase = phase;
    sample.logo = row == 0 ? 0 : 1;
    return sample;
}

// The view's top-left corner inside the backdrop for its bottom-left corner (18, 30).
QPoint viewOrigin()
{
    // Turns the bottom-left y into a top-left y: 80 − 30 − 20 = 30, so the 44 × 20 view stands at
    // (18, 30) from the backdrop's top-left corner.
    return QPoint(viewLeft, qualityBackdropSize.height() - viewBottom - 20);
}

// Qt places widgets on whole points; the capsule's sub-point offsets go to the view's placement offset,
// which draws it as a view at the bottom-left corner (18 + x, 30 + y) would stand (y counts upwards).
QPointF placementOffset(double xOffset, double yOffset)
{
    // y is negated because the offset counts upwards while Qt's y counts downwards, e.g. (0.25,
    // 0.125) becomes (0.25, −0.125).
    return QPointF(xOffset, -yOffset);
}

// ANDs into *ok whether the value is a JSON double, so one flag shared across several calls tells
// whether all of them were; a missing key reads as 0 and clears it.
double number(const QJsonObject& record, const char* key, bool* ok)
{
    const QJsonValue value = record.value(QLatin1String(key));
    *ok = *ok && value.isDouble();
    return value.toDouble();
}

// The failure messages of one record, in check order.
QStringList judge(const QJsonObject& record, const auralume_quality_validation::QualityCell& cell, double phase, double s)
{
    QStringList failures;
    // Neither the metrics nor run's own insertions supply this key, so it comes from the view's
    // geometry map; it must equal the requested phase exactly, and a missing or non-number value
    // also fails.
    const QJsonValue presented = record.value(QStringLiteral("presented_phase"));
    if (!presented.isDouble() || presented.toDouble() != phase)
        failures << QStringLiteral("requested phase not submitted");
    bool ok = true;
    const double textureWidth = number(record, "actual_texture_width_px", &ok);
    const double textureHeight = number(record, "actual_texture_height_px", &ok);
    const double fractionX = number(record, "quiet_grid_fraction_x_px", &ok);
    const double fractionY = number(record, "quiet_grid_fraction_y_px", &ok);
    // The drawable must be the ceiling of the capsule's pixel size plus its grid fraction: at s =
    // 2 with a fraction of 0.25 that is 88.25 → 89 wide and 40.25 → 41 high; with no fraction it
    // is 88 × 40.
    if (!ok || textureWidth != std::ceil(44 * s + fractionX) || textureHeight != std::ceil(20 * s + fractionY))
        failures << QStringLiteral("quiet drawable must match aligned final coverage grid");
    const auto value = [&record](const char* key) { return record.value(QLatin1String(key)).toDouble(); };
    const auto area = [&record](const char* key) { return record.value(QLatin1String(key)).toInt(); };
    // Area limits are given at scale 2 and rescaled by area, e.g. q(50) is 12 at s = 1 and 50 at s
    // = 2.
    const auto q = [s](int pixels) { return AuralumeQualityValidation::areaThreshold(pixels, s); };
    // Each limit is written as !(a >= b) so that a NaN value also counts as a failure.
    if (cell.row == 0 && cell.kind == 0) {
        if (!(value("core_peak_codevalue") >= 248))
            failures << QStringLiteral("white face on light background lost");
        if (!(value("core_min_codevalue") <= 238))
            failures << QStringLiteral("local fold shadow missing");
        if (!(value("outer_halo_mean_deficit") <= 13))
            failures << QStringLiteral("broad gray fog returned");
    }
    if (cell.row == 0 && cell.kind == 1) {
        if (!(value("core_peak_codevalue") >= 205))
            failures << QStringLiteral("white core peak<205");
        if (!(area("core_area_above200_px") >= q(12)))
            failures << QStringLiteral("white bright area<12");
        if (!(area("core_area_above160_px") >= q(50)))
            failures << QStringLiteral("white body area<50");
        if (!(area("core_midtone_area_60_160_px") >= q(25)))
            failures << QStringLiteral("shoulder/body tones missing");
    }
    if (cell.row == 1 && cell.kind == 1 && !(area("glyph_area_above200_px") >= q(40)))
        failures << QStringLiteral("wordmark dark background readability");
    if (cell.row == 1 && cell.kind == 0 && !(area("glyph_area_below195_px") >= q(24)))
        failures << QStringLiteral("wordmark local soft dark bed insufficient");
    // Each arc must reach exactly 32 connected bins; a missing key reads as 0 and fails.
    if (area("left_connected_arc_bins") != 32)
        failures << QStringLiteral("left arc has disconnected/missing bins");
    if (area("right_connected_arc_bins") != 32)
        failures << QStringLiteral("right arc has disconnected/missing bins");
    return failures;
}

} // namespace

// e.g. index 3, phase 2.4 and offsets 0.125, 0.375 give "quiet-03-phase02.40-x125-y375.png";
// offsets are truncated to thousandths of a point.
QString AuralumeQualityValidation::fileName(int index, double phase, double xOffset, double yOffset)
{
    char name[96];
    std::snprintf(name, sizeof name, "quiet-%02d-phase%05.2f-x%03d-y%03d.png", index, phase, int(std::trunc(1000 * xOffset)),
        int(std::trunc(1000 * yOffset)));
    return QString::fromLatin1(name);
}

// e.g. 12 px gives trunc(12 · 0.25) = 3 at scale 1 and trunc(12 · 2.25) = 27 at scale 3.
int AuralumeQualityValidation::areaThreshold(int pixelsAtScale2, double scale)
{
    const double q = (scale / 2) * (scale / 2);
    return int(std::trunc(pixelsAtScale2 * q));
}

QCoro::Task<void> AuralumeQualityValidation::run(ValidationOutputDirectory directory)
{
    AuralumeValidationPanel panel(qualityPanelSize, AuralumeValidationPanel::Rounding::floor);
    // Pixels per point; every placement is multiplied by it before being measured.
    const double s = panel.scale();
    using auralume_quality_validation::Capture;
    using auralume_quality_validation::QualityCell;
    // Declared before the guard, so it is destroyed after the guard and stays valid while the
    // guard's lambda runs.
    std::vector<QualityCell> cells;
    // A guard over a std::function, not a local type: the coroutine's frame (a type with linkage) holds it.
    const QScopeGuard<std::function<void()>> stopViews(std::function<void()>([&cells] {
        for (QualityCell& cell : cells) {
            if (cell.view)
                cell.view->stop();
        }
    }));

    QWidget* content = panel.content();
    // All six views share one desktop reduced-motion setting.
    const std::shared_ptr<ReducedMotionSetting> desktopMotion = ReducedMotionSetting::desktop();
    for (int row = 0; row < 2; ++row) {
        for (int kind = 0; kind < 3; ++kind) {
            auto* backdrop = new AuralumeSwatchBackdrop(kind, qualityBackdropSize.height(), content);
            // Top edges counted downwards from the panel's top: row 0 sits 20 pt above the bottom,
            // giving 210 − 20 − 80 = 110, and row 1 sits 110 pt above it, giving 20.
            backdrop->setGeometry(backdropLeft[kind], qualityPanelSize.height() - (20 + 90 * row) - qualityBackdropSize.height(),
                qualityBackdropSize.width(), qualityBackdropSize.height());
            auto* view = new AuralumeView(desktopMotion, backdrop);
            // Each view is a child of its backdrop, so mapping it to content later adds the
            // backdrop's position.
            view->setGeometry(QRect(viewOrigin(), QSize(44, 20)));
            cells.push_back({ view, row, kind });
        }
    }
    panel.show();

    std::vector<QPointer<AuralumeView>> views;
    for (const QualityCell& cell : cells)
        views.push_back(cell.view);
    // 0.03 is passed straight through; a false result throws before anything is captured.
    if (!co_await AuralumeValidationPanel::waitForGpu(views, 0.03))
        throw NativeValidationCapture::failure(QStringLiteral("Quiet quality GPU missing"));

    // With every view hidden, the screenshot shows the same panel without capsules; measure
    // compares each shot against it for outline contrast, and this one underlay serves all 40
    // shots.
    for (QualityCell& cell : cells)
        cell.view->hide();
    co_await AuralumeValidationPanel::sleep(0.08);
    const QImage underlay = panel.screenshot();
    AuralumeValidationPanel::writePng(directory, QStringLiteral("underlay.png"), underlay);
    for (QualityCell& cell : cells)
        cell.view->show();

    QJsonArray samples;
    QStringList failures;
    // The capsule corners (device pixels) the offset captures really measured.
    std::set<std::pair<double, double>> offsetPlacements;
    const std::vector<Capture> plan = captures();
    for (int index = 0; index < int(plan.size()); ++index) {
        const Capture& capture = plan[size_t(index)];
        for (QualityCell& cell : cells) {
            // Offset and sample are set on every view before the shared wait, so all six capsules
            // in one screenshot have the same phase and offset.
            cell.view->setPlacementOffsetForValidation(placementOffset(capture.xOffset, capture.yOffset));
            cell.view->setSampleForValidation(fixedSample(cell.row, capture.phase));
        }
        co_await AuralumeValidationPanel::sleep(0.15);
        for (QualityCell& cell : cells)
            cell.view->setSampleForValidation(fixedSample(cell.row, capture.phase));
        AuralumeValidationPanel::finishFrames(views);
        co_await AuralumeValidationPanel::sleep(0.08);

        const QString name = fileName(index, capture.phase, capture.xOffset, capture.yOffset);
        const QImage shot = panel.screenshot();
        AuralumeValidationPanel::writePng(directory, name, shot);
        for (const QualityCell& cell : cells) {
            // The capsule's corner in content points: the view's position plus the top-left of its
            // validation bounds, scaled by s into pixels for measure.
            const QPointF p = QPointF(cell.view->mapTo(content, QPoint(0, 0))) + cell.view->validationBounds().topLeft();
            // Only the first cell's corners from the offset captures are collected; the set keeps
            // equal corners once, and its size is reported as independent_xy_offsets.
            if (index >= fixedPhaseCaptures && &cell == &cells.front())
                offsetPlacements.insert({ s * p.x(), s * p.y() });
            const QJsonObject metrics = AuralumeQualityMeasure::measure(shot, underlay, s * p.x(), s * p.y(), s);
            // The record starts from the view's geometry map; metrics overwrite keys of the same
            // name, and the capture fields are inserted last.
            QJsonObject record = QJsonObject::fromVariantMap(cell.view->validationGeometry());
            for (auto it = metrics.begin(); it != metrics.end(); ++it)
                record.insert(it.key(), it.value());
            const QString mode = cell.row == 0 ? QStringLiteral("mute") : QStringLiteral("idle");
            record.insert(QStringLiteral("file"), name);
            record.insert(QStringLiteral("phase"), capture.phase);
            record.insert(QStringLiteral("mode"), mode);
            record.insert(QStringLiteral("background"), cell.kind);
            record.insert(QStringLiteral("offset_x_pt"), capture.xOffset);
            record.insert(QStringLiteral("offset_y_pt"), capture.yOffset);
            samples.append(record);
            const QString label = name + QLatin1Char(',') + mode + QStringLiteral(",bg") + QString::number(cell.kind);
            // Each message is prefixed with the file, mode and backdrop, so a failure names its
            // shot and cell.
            for (const QString& message : judge(record, cell, capture.phase, s))
                failures << label + QLatin1Char(':') + message;
        }
    }

    // Written whether or not any check failed, so a failing run still leaves its full data behind.
    QJsonObject report;
    report.insert(QStringLiteral("physical_screen_scale"), s);
    report.insert(QStringLiteral("captures"), int(plan.size()));
    report.insert(QStringLiteral("native_samples"), samples.size());
    report.insert(QStringLiteral("fixed_phase_samples"), fixedPhaseCaptures);
    report.insert(QStringLiteral("independent_xy_offsets"), int(offsetPlacements.size()));
    report.insert(QStringLiteral("area_resolve_samples_per_final_pixel"), 64);
    report.insert(QStringLiteral("method"), method);
    report.insert(QStringLiteral("thresholds"),
        QJsonArray { QStringLiteral("dark mute peak>=205; area>=200:12px; area>=160:50px; shoulder60..160:25px"),
            QStringLiteral("light mute soft-bed dark area<=195:24px; dark idle bright area>=200:40px"),
            QStringLiteral("one connected component spans all32 angular bins on each arc") });
    report.insert(QStringLiteral("failures"), QJsonArray::fromStringList(failures));
    report.insert(QStringLiteral("samples"), samples);
    report.insert(QStringLiteral("paid_calls"), 0);
    report.insert(QStringLiteral("preferences_written"), false);
    directory.writeFile(QStringLiteral("quiet-quality-report.json"), QJsonDocument(report).toJson(QJsonDocument::Indented));
    ValidationSummary::print(QStringLiteral("Quiet native quality:"), int(samples.size()),
        QStringLiteral(" samples,") + QString::number(failures.size()) + QStringLiteral(" failures"));
    // mid(0, 10) returns all failures when there are fewer than ten.
    if (!failures.isEmpty())
        throw NativeValidationCapture::failure(failures.mid(0, 10).join(QLatin1Char('\n')));

    // Once every check has passed, the views go live: the offset is cleared and each view is
    // configured in its mode, starting now, with reduced motion off, so that it animates.
    const double since = systemUptime();
    for (QualityCell& cell : cells) {
        cell.view->setPlacementOffsetForValidation(QPointF());
        AuralumeInput input;
        input.mode = modeOf(cell.row);
        input.modeSince = since;
        input.session = QStringLiteral("offline-quiet");
        input.reduced = false;
        cell.view->configure(input);
    }
    co_await AuralumeValidationPanel::sleep(0.3);
    AuralumeValidationPanel::writePng(directory, QStringLiteral("quiet-motion-start.png"), panel.screenshot());
    CancellationToken never;
    const QRectF crop = panel.crop();
    const NativeValidationCapture::Screen screen = panel.screen();
    const QString moviePath = directory.filePath(QStringLiteral("quiet-native-motion.mp4"));
    const QPointer<QWindow> window(panel.handle());
    // An empty callback, so nothing is updated while the video runs; the token is never cancelled.
    const std::function<void(double)> noUpdate;
    co_await NativeValidationCapture::video(crop, screen, moviePath, 6, window, noUpdate, never);
    AuralumeValidationPanel::writePng(directory, QStringLiteral("quiet-motion-end.png"), panel.screenshot());
}

} // namespace sonvela
