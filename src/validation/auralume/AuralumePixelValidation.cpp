/*
 * Builds a panel of 18 light-effect views on swatch backdrops and freezes each on a fixed sample.
 * It then steps every size and sub-point offset pair, screenshotting the panel after each and
 * recording what each view reports it drew. A scope guard stops the views on every exit, including
 * the throws when the GPU is missing or a sample did not arrive. The records and totals go to one
 * JSON file, then a summary line is printed.
 */
#include "validation/auralume/AuralumePixelValidation.h"

#include "app/model/AuralumeMode.h"
#include "app/model/AuralumeSample.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "ui/lighteffect/AuralumeView.h"
#include "validation/auralume/AuralumeSwatchBackdrop.h"
#include "validation/auralume/AuralumeValidationPanel.h"
#include "validation/harness/ValidationSummary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include <cmath>
#include <QScopeGuard>
#include <functional>

namespace sonvela {

namespace {

// Columns 0–2 and 3–5 each use these three phases in turn.
constexpr double phases[] = { 0.9, 4.36, 6.09 };
// 100, 125 and 150 % of 44×20.
constexpr QSize sizes[] = { QSize(44, 20), QSize(55, 25), QSize(66, 30) };
// Eighth-point steps; 4 × 4 gives 16 offset pairs per size.
constexpr double offsets[] = { 0, 0.125, 0.25, 0.375 };
constexpr QSize panelSize(760, 380);
constexpr QSize backdropSize(116, 106);

// Columns 0–2 take the waiting preset with amplitude 1.339; columns 3–5 take the mute preset with
// its own amplitude. The logo is 0 in both.
AuralumeSample fixedSample(int column)
{
    const bool colour = column < 3;
    AuralumeSample sample = AuralumeSample::preset(colour ? AuralumeMode::waiting : AuralumeMode::mute);
    if (colour)
        sample.amp = 1.339;
    sample.phase = phases[column % 3];
    sample.logo = 0;
    return sample;
}

// Qt places widgets on whole points: the view's top-left corner inside its backdrop for a frame whose
// bottom-left corner is (16 + x, 45 + y) in the backdrop's bottom-left coordinates.
QRect viewFrame(QSize size, double xOffset, double yOffset)
{
    // Every offset is below 1, so the floors are 16 and 45 whatever the offset. For 44×20 this
    // gives QRect(16, 106 − 45 − 20 = 41, 44, 20).
    const int left = int(std::floor(16 + xOffset));
    const int bottom = int(std::floor(45 + yOffset));
    return QRect(left, backdropSize.height() - bottom - size.height(), size.width(), size.height());
}

// A missing key, a value of another type (an integer, say) or any inexact value fails.
bool presented(const QVariantMap& geometry, const QString& key, double expected)
{
    const QVariant value = geometry.value(key);
    return value.isValid() && value.typeId() == QMetaType::Double && value.toDouble() == expected;
}

} // namespace

// Outside the anonymous namespace: run keeps its cells across its awaits, in a frame whose type has linkage.
namespace auralume_pixel_validation {
struct Cell {
    QPointer<AuralumeView> view;
    AuralumeSample sample;
    int kind = 0;
    int column = 0;
};
} // namespace auralume_pixel_validation

// For example, ("x", 55, 25, 0.125, 0.125) gives "x-55x25-offset125.png", and ("x", 55, 25, 0,
// 0.25) gives "x-55x25-offsetX0-Y250.png".
QString AuralumePixelValidation::fileName(const QString& label, int width, int height, double xOffset, double yOffset)
{
    QString name = label + QLatin1Char('-') + QString::number(width) + QLatin1Char('x') + QString::number(height) + QLatin1Char('-');
    const auto thousandths = [](double value) { return QString::number(qint64(std::trunc(1000 * value))); };
    if (xOffset == yOffset)
        name += QStringLiteral("offset") + thousandths(xOffset);
    else
        name += QStringLiteral("offsetX") + thousandths(xOffset) + QStringLiteral("-Y") + thousandths(yOffset);
    return name + QStringLiteral(".png");
}

QString AuralumePixelValidation::scaleText(double scale)
{
    // 17 significant digits, so 1.5 stays "1.5" and 2 becomes "2.0". Infinities and exponent forms
    // get no suffix.
    QString text = QString::number(scale, 'g', 17);
    if (std::isfinite(scale) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QCoro::Task<void> AuralumePixelValidation::run(ValidationOutputDirectory directory, QString label)
{
    using auralume_pixel_validation::Cell;
    AuralumeValidationPanel panel(panelSize, AuralumeValidationPanel::Rounding::halfAwayFromZero);
    std::vector<Cell> cells;
    // The views are stopped before the panel (and they with it) goes, on every way out. A guard over a
    // std::function, not a local type: the coroutine's frame (a type with linkage) holds it.
    const QScopeGuard<std::function<void()>> stopViews(std::function<void()>([&cells] {
        for (Cell& cell : cells) {
            if (cell.view)
                cell.view->stop();
        }
    }));

    QWidget* content = panel.content();
    const std::shared_ptr<ReducedMotionSetting> desktopMotion = ReducedMotionSetting::desktop();
    for (int kind = 0; kind < 3; ++kind) {
        for (int column = 0; column < 6; ++column) {
            // A 6×3 grid measured from the panel's bottom: columns 120 pt apart, one row per kind
            // 110 pt apart. Kind 0 sits at y = 380 − 20 − 106 = 254.
            auto* backdrop = new AuralumeSwatchBackdrop(kind, backdropSize.height(), content);
            backdrop->setGeometry(20 + 120 * column, panelSize.height() - (20 + 110 * kind) - backdropSize.height(),
                backdropSize.width(), backdropSize.height());
            auto* view = new AuralumeView(desktopMotion, backdrop);
            // Only a starting size; the capture loop resets every view's geometry.
            view->setGeometry(viewFrame(QSize(38, 17), 0, 0));
            const AuralumeSample sample = fixedSample(column);
            auto* caption = new QLabel(backdrop);
            caption->setGeometry(7, backdropSize.height() - 8 - 16, 108, 16);
            QFont font = caption->font();
            font.setPixelSize(8);
            caption->setFont(font);
            QPalette palette = caption->palette();
            palette.setColor(QPalette::WindowText, kind == 1 ? Qt::white : Qt::black);
            caption->setPalette(palette);
            caption->setText((column < 3 ? QStringLiteral("彩色") : QStringLiteral("静音")) + QStringLiteral(" · phase ")
                + QString::number(sample.phase));
            // Cells are kept kind-major, so index = 6·kind + column.
            cells.push_back({ view, sample, kind, column });
        }
    }
    panel.show();

    // QPointers for waitForGpu and finishFrames; a destroyed view reads as null there.
    std::vector<QPointer<AuralumeView>> views;
    for (const Cell& cell : cells)
        views.push_back(cell.view);
    // Without a GPU the run throws before any file is written.
    if (!co_await AuralumeValidationPanel::waitForGpu(views, 0.03))
        throw NativeValidationCapture::failure(QStringLiteral("Pixel fixture GPU missing"));

    QJsonArray records;
    for (const QSize size : sizes) {
        for (const double xOffset : offsets) {
            for (const double yOffset : offsets) {
                for (Cell& cell : cells) {
                    cell.view->setGeometry(viewFrame(size, xOffset, yOffset));
                    cell.view->setSampleForValidation(cell.sample);
                }
                // The sample is set again after the resize wait, so the frames finished next draw
                // it rather than anything integrated meanwhile.
                co_await AuralumeValidationPanel::sleep(0.18);
                for (Cell& cell : cells)
                    cell.view->setSampleForValidation(cell.sample);
                AuralumeValidationPanel::finishFrames(views);
                co_await AuralumeValidationPanel::sleep(0.1);

                const QString name = fileName(label, size.width(), size.height(), xOffset, yOffset);
                AuralumeValidationPanel::writePng(directory, name, panel.screenshot());
                for (const Cell& cell : cells) {
                    const QVariantMap geometry = cell.view->validationGeometry();
                    // The view's reported phase and amplitude must equal the fixed sample exactly;
                    // otherwise the run throws, and the guard still stops the views.
                    if (!presented(geometry, QStringLiteral("presented_phase"), cell.sample.phase)
                        || !presented(geometry, QStringLiteral("presented_amplitude"), cell.sample.amp))
                        throw NativeValidationCapture::failure(QStringLiteral("Fixed sample did not reach drawable"));
                    // The view's own geometry plus the cell's settings; offset_pt repeats the x
                    // offset.
                    QJsonObject record = QJsonObject::fromVariantMap(geometry);
                    record.insert(QStringLiteral("file"), name);
                    record.insert(QStringLiteral("mode"), cell.column < 3 ? QStringLiteral("waiting") : QStringLiteral("mute"));
                    record.insert(QStringLiteral("phase"), cell.sample.phase);
                    record.insert(QStringLiteral("amplitude"), cell.sample.amp);
                    record.insert(QStringLiteral("background"), cell.kind);
                    record.insert(QStringLiteral("column"), cell.column);
                    record.insert(QStringLiteral("offset_pt"), xOffset);
                    record.insert(QStringLiteral("offset_x_pt"), xOffset);
                    record.insert(QStringLiteral("offset_y_pt"), yOffset);
                    records.append(record);
                }
            }
        }
    }

    QJsonObject summary;
    summary.insert(QStringLiteral("label"), label);
    summary.insert(QStringLiteral("physical_screen_scale"), panel.scale());
    // 3 sizes × 16 offset pairs; the records number 48 × 18 = 864.
    summary.insert(QStringLiteral("captures"), 48);
    summary.insert(QStringLiteral("fixed_samples"), records);
    summary.insert(QStringLiteral("paid_calls"), 0);
    summary.insert(QStringLiteral("preferences_written"), false);
    directory.writeFile(QStringLiteral("pixel-geometry.json"), QJsonDocument(summary).toJson(QJsonDocument::Indented));
    ValidationSummary::print(QStringLiteral("Fixed phase native pixel captures:48; records:"), int(records.size()),
        QStringLiteral("; physical scale:") + scaleText(panel.scale()));
}

} // namespace sonvela
