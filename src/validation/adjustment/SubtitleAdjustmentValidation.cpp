/*
 * Runs the subtitle-adjustment acceptance. It checks the edge field's sampling and the panel
 * gestures on a fixture model. With a sample line in adjustment mode, it captures a PNG of a host
 * for each scene, records the edge movie on one host, and captures that host after finishing and
 * after re-entering adjustment. Two reduced-motion captures 0.35 s apart are compared byte for
 * byte. Every check goes to one ValidationChecks, files go through the output directory, and the
 * report lists the screenshot names with fixed values.
 */
#include "validation/adjustment/SubtitleAdjustmentValidation.h"

#include "core/async/AsyncWait.h"
#include "core/base/TextMeasures.h"
#include "ui/overlay/SubtitleAdjustmentEdgeField.h"
#include "validation/adjustment/SubtitleAdjustmentGestures.h"
#include "validation/adjustment/SubtitleAdjustmentHost.h"
#include "validation/adjustment/SubtitleAdjustmentRecording.h"
#include "validation/fixtures/ValidationFixture.h"
#include "validation/harness/ValidationChecks.h"
#include "validation/harness/ValidationOutputDirectory.h"
#include "validation/harness/ValidationReport.h"
#include "validation/harness/ValidationPause.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace sonvela {

namespace {

const QString kReportName = QStringLiteral("adjustment-report.json");
const QString kVideoName = QStringLiteral("native-living-edge.mp4");
const QSizeF kWideScene(760, 240);

struct Scene {
    QString name;
    int backdrop;
    QSizeF size;
};

// Backdrop codes follow the host's paintEvent: 0 dark, 1 light, 2 gradient. The narrow scene
// reuses the dark backdrop at 320×190.
const Scene kScenes[] = {
    {QStringLiteral("dark"), 0, kWideScene},
    {QStringLiteral("light"), 1, kWideScene},
    {QStringLiteral("complex"), 2, kWideScene},
    {QStringLiteral("narrow"), 0, QSizeF(320, 190)},
};

// The sample subtitle: three lines of 20, 5 and 15 characters. Its confirmed count is capped at the
// text's own length, so the row layout never sees more confirmed characters than there are.
SubtitleLine sampleLine()
{
    SubtitleLine line;
    line.id = QStringLiteral("adjustment-validation");
    line.text = QStringLiteral("这一行正好二十个字用来展示整块字幕的宽度\n短行五个字\n第三行十五个字保持同一左边起点");
    // Taking the smaller of 50 and the text's measured character count keeps the confirmed count
    // from exceeding the text.
    line.confirmedCharacters = std::min<int64_t>(50, TextMeasures::characterCount(line.text));
    line.isNewest = true;
    line.opacity = 1.0;
    return line;
}

void writePNG(const ValidationOutputDirectory& output, const QString& name, const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // Encodes in memory so the output directory does the file write; a failed open or encode
    // throws AdjustmentPNG.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        throw SubtitleAdjustmentHost::plainError(QStringLiteral("AdjustmentPNG"));
    output.writeFile(name, bytes);
}

void checkEdgeField(ValidationChecks& checks)
{
    for (int k = 0; k <= 40; ++k) {
        // p runs over 41 positions, 0.0 to 1.0 in steps of 0.025. At each one, samples at times 0
        // and 6 must agree within 1e-6, and the start sample must be visible everywhere.
        const double p = std::fma(double(k), 0.025, 0.0);
        const auto atStart = SubtitleAdjustmentEdgeField::sample(p, 0, 0.35);
        const auto afterLoop = SubtitleAdjustmentEdgeField::sample(p, 6, 0.35);
        const QString position = SubtitleAdjustmentGestures::decimalText(p);
        checks.check(std::abs(atStart.alpha - afterLoop.alpha) < 0.000001 && std::abs(atStart.width - afterLoop.width) < 0.000001,
            QStringLiteral("六秒无缝循环 ") + position);
        checks.check(atStart.alpha > 0 && atStart.width > 0, QStringLiteral("周界没有断口 ") + position);
    }
    // At the same position and time, a strength of 0.55 must give a higher alpha than 0.35.
    const double stronger = SubtitleAdjustmentEdgeField::sample(0.3, 1, 0.55).alpha;
    const double resting = SubtitleAdjustmentEdgeField::sample(0.3, 1, 0.35).alpha;
    checks.check(stronger > resting, QStringLiteral("35使用HTML滑杆映射，不当作直接描边透明度"));
}

// Byte for byte over the first image's rows.
bool samePixels(const QImage& first, const QImage& second)
{
    // Size, format and stride must match before the raw buffers are compared, row padding
    // included.
    if (first.size() != second.size() || first.format() != second.format() || first.bytesPerLine() != second.bytesPerLine())
        return false;
    return std::equal(first.constBits(), first.constBits() + first.sizeInBytes(), second.constBits());
}

QCoro::Task<void> runChecks(ValidationOutputDirectory output)
{
    ValidationChecks checks(ValidationChecks::failuresOf(QStringLiteral("SubtitleAdjustmentValidation")));
    checkEdgeField(checks);

    ValidationFixture fixture(output.filePath(QStringLiteral("adjustment-preferences.json")), {});
    AppModel& model = fixture.model();
    // Runs before adjustment mode is switched on.
    SubtitleAdjustmentGestures::verify(model, checks);

    model.setSubtitleLines({sampleLine()});
    model.setIsAdjustingSubtitle(true);

    QJsonArray screenshots;
    for (const Scene& scene : kScenes) {
        const auto host = SubtitleAdjustmentHost::make(model, scene.backdrop, scene.size);
        // Gives each new host 0.18 s to lay out and animate before its capture; the host is
        // destroyed at the end of the iteration.
        co_await validationPause(0.18, WaitClock::boot);
        const QString name = QStringLiteral("native-") + scene.name + QStringLiteral(".png");
        writePNG(output, name, host->bitmap());
        screenshots.append(name);
        host->orderOut();
    }

    // Kept for the movie and for the finish and re-entry captures that follow it.
    const auto videoHost = SubtitleAdjustmentHost::make(model, 0, kWideScene);
    co_await validationPause(0.1, WaitClock::boot);
    co_await SubtitleAdjustmentRecording::record(*videoHost, output.filePath(kVideoName), kWideScene.toSize());

    model.setIsAdjustingSubtitle(false);
    checks.check(!model.isAdjustingSubtitle(), QStringLiteral("完成退出调整态"));
    // Captured without a pause, right after leaving adjustment, when followAdjustment has hidden
    // the edge.
    writePNG(output, QStringLiteral("native-complete.png"), videoHost->bitmap());
    screenshots.append(QStringLiteral("native-complete.png"));

    model.setIsAdjustingSubtitle(true);
    co_await validationPause(0.1, WaitClock::boot);
    writePNG(output, QStringLiteral("native-reenter.png"), videoHost->bitmap());
    screenshots.append(QStringLiteral("native-reenter.png"));
    checks.check(model.isAdjustingSubtitle(), QStringLiteral("完成后重新进入"));
    videoHost->orderOut();

    const auto reducedHost = SubtitleAdjustmentHost::makeReduced(kWideScene);
    co_await validationPause(0.1, WaitClock::boot);
    // The first and third captures are compared; the second only feeds the PNG.
    const QImage first = reducedHost->bitmap();
    writePNG(output, QStringLiteral("native-reduced-motion.png"), reducedHost->bitmap());
    screenshots.append(QStringLiteral("native-reduced-motion.png"));
    co_await validationPause(0.35, WaitClock::boot);
    const QImage third = reducedHost->bitmap();
    if (first.isNull() || third.isNull())
        throw SubtitleAdjustmentHost::plainError(QStringLiteral("AdjustmentReducedMotionBitmap"));
    checks.check(samePixels(first, third), QStringLiteral("减少动态时原生边框静止"));
    reducedHost->orderOut();

    // Fixed values written beside the check results.
    QJsonObject values;
    values.insert(QStringLiteral("installed"), false);
    values.insert(QStringLiteral("network_calls"), 0);
    values.insert(QStringLiteral("paid_calls"), 0);
    values.insert(QStringLiteral("reference"), QStringLiteral("HTML v2 / MP4 v1 / PNG v2"));
    values.insert(QStringLiteral("render"), QStringLiteral("production SubtitleView, native SwiftUI Canvas and AppKit"));
    values.insert(QStringLiteral("screenshots"), screenshots);
    values.insert(QStringLiteral("slider"), 35);
    values.insert(QStringLiteral("video"), kVideoName);
    ValidationReport(checks, values).write(output, kReportName);
}

} // namespace

ValidationMode SubtitleAdjustmentValidation::mode()
{
    // Takes one argument, the output directory.
    return {QStringLiteral("--validate-subtitle-adjustment"), 1, QStringLiteral("字幕调整流光验收失败："), run, {}};
}

QCoro::Task<void> SubtitleAdjustmentValidation::run(QStringList arguments)
{
    co_await runChecks(ValidationOutputDirectory::create(arguments.at(0)));
}

} // namespace sonvela
