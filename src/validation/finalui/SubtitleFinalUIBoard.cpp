/*
 * Draws the reference board of the subtitle interface and measures its glass material. paintBoard
 * lays out, top to bottom, a title, a 3 × 3 grid of sample groups 0–2 on three backdrops, a strip
 * of group 3 at four moments after a receipt, and one enlarged ring per activity state. rows()
 * turns a sample group into wrapped glass rows and size() derives the bubble from them; each cell
 * passes both, with a ring sample and a glint, to a NativeSubtitleAssembly. render() and bitmap()
 * draw any painter function into a transparent image at the screen's pixel ratio, and
 * renderBoard() uses them to write the board PNG and a JSON of two alpha samples.
 */
#include "validation/finalui/SubtitleFinalUIBoard.h"

#include "core/async/AsyncWait.h"
#include "core/base/RawValueEnum.h"
#include "core/base/TextMeasures.h"
#include "core/health/TranslationActivityState.h"
#include "core/session/SubtitleLine.h"
#include "ui/overlay/SubtitleBubbleMotion.h"
#include "ui/overlay/SubtitleCrystalFace.h"
#include "ui/overlay/SubtitleGlassLayout.h"
#include "ui/overlay/SubtitleGlassSurface.h"
#include "ui/statusmotion/SubtitleRingMotion.h"
#include "validation/finalui/NativeSubtitleAssembly.h"
#include "validation/harness/ValidationOutputDirectory.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <array>
#include <charconv>
#include <cmath>

namespace sonvela::SubtitleFinalUIBoard {

namespace {

// Logical size in points; render() multiplies it by the backing scale, so at a pixel ratio of 2
// the PNG is 2440 × 2080 pixels.
const QSizeF kBoardSize(1220, 1040);
constexpr double kBoardPadding = 26;
constexpr double kStackSpacing = 18;
// Three cells and two 14-point gaps span 1168 points, which with the 26-point left padding end at
// 1194, inside the 1220-point board.
const QSizeF kGridCell(380, 154);
// Four strip cells and three gaps span 1102 points, ending at 1128 after the padding.
const QSizeF kStripCell(265, 95);
constexpr double kCellSpacing = 14;
constexpr double kCellPadding = 14;
constexpr double kCellCorner = 9;
constexpr double kRingSpacing = 30;
constexpr double kRingMagnification = 4;
// Seconds since the receipt for the four strip cells; each label is int(t × 1000) milliseconds, so
// 0.38 is shown as 380 ms.
const std::array<double, 4> kStripTimes {0.0, 0.07, 0.18, 0.38};

// The video's frames fill with the same RGB values.
QColor boardBackground()
{
    return QColor::fromRgbF(0.05f, 0.085f, 0.11f);
}

QString sceneLabel(int scene)
{
    // Indexed by backdrop number, so only 0 (light), 1 (dark) and 2 (complex) are valid.
    static const QStringList labels {QStringLiteral("浅色画面"), QStringLiteral("深色画面"), QStringLiteral("复杂画面")};
    return labels.at(scene);
}

// With `advance` zero or negative, the motion is sampled exactly as constructed.
SubtitleRingSample ringSample(TranslationActivityState state, double phase, double advance = 0)
{
    SubtitleRingMotion motion(state, phase);
    if (advance > 0)
        motion.advance(advance);
    return motion.sample();
}

// One grid or strip cell: the backdrop clipped to a rounded rectangle, a label and one assembly below it.
void paintCell(QPainter& painter, QPointF origin, QSizeF cellSize, int scene, const QString& label, const QColor& labelColor,
    double labelGap, const NativeSubtitleAssembly::Content& content)
{
    // save() and restore() bracket the translation and the clip, so each cell starts from the
    // board painter's state and the next cell is not clipped by this one.
    painter.save();
    painter.translate(origin);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(QPointF(0, 0), cellSize), kCellCorner, kCellCorner);
    painter.setClipPath(outline);
    NativeValidationScene::paint(painter, scene, cellSize);
    const QSizeF labelSize = NativeLabel::draw(painter, QPointF(kCellPadding, kCellPadding), label, NativeLabel::font(11), labelColor);
    // Moves the origin below the label, so the assembly starts at the cell's padding and
    // `labelGap` points under the label's measured height.
    painter.translate(kCellPadding, kCellPadding + labelSize.height() + labelGap);
    NativeSubtitleAssembly assembly;
    assembly.paint(painter, content);
    painter.restore();
}

void paintBoard(QPainter& painter)
{
    painter.fillRect(QRectF(QPointF(0, 0), kBoardSize), boardBackground());
    const double x = kBoardPadding;
    // y is a running cursor: each block adds its measured height plus kStackSpacing, so the layout
    // follows the real font metrics.
    double y = kBoardPadding;
    y += NativeLabel::draw(painter, QPointF(x, y), QStringLiteral("Quillory · 最终 A3 原生效果"),
             NativeLabel::font(25, QFont::DemiBold), Qt::white)
             .height()
        + kStackSpacing;
    y += NativeLabel::draw(painter, QPointF(x, y), QStringLiteral("24pt 原环 / CoreText 字体测量 / 相同白字与透明材质"),
             NativeLabel::font(12), NativeLabel::grey())
             .height()
        + kStackSpacing;

    // All nine grid cells share this one receiving sample at phase 17, so only the text and the
    // backdrop differ between cells.
    const SubtitleRingSample receiving = ringSample(TranslationActivityState::receiving, 17);
    // Grid row r shows sample group r (one, two and three lines); the columns are backdrops 0, 1
    // and 2.
    for (int r = 0; r < 3; ++r) {
        NativeSubtitleAssembly::Content content;
        content.rows = rows(r);
        content.sample = receiving;
        // The bubble is sized once per grid row, because all three cells of the row show the same
        // rows.
        content.backgroundSize = size(content.rows);
        for (int c = 0; c < 3; ++c) {
            const QString label = sceneLabel(c) + QStringLiteral(" · ") + QString::number(r + 1) + QStringLiteral("行");
            // Black label on the light backdrop, white on the dark and complex ones.
            paintCell(painter, QPointF(x + c * (kGridCell.width() + kCellSpacing), y), kGridCell, c, label,
                c == 0 ? QColor(Qt::black) : QColor(Qt::white), 14, content);
        }
        y += kGridCell.height() + kStackSpacing;
    }

    y += NativeLabel::draw(painter, QPointF(x, y), QStringLiteral("收到字幕：文字即时出现，沿当前相位闭合，左缘局部微光"),
             NativeLabel::font(15), Qt::white)
             .height()
        + kStackSpacing;

    // Each strip cell replays a switch from waiting to receiving at phase 93 and advances it t
    // seconds. It shows group 3 on the dark backdrop with the ring and the glint at that age.
    for (size_t i = 0; i < kStripTimes.size(); ++i) {
        const double t = kStripTimes[i];
        SubtitleRingMotion motion(TranslationActivityState::waiting, 93);
        motion.retarget(TranslationActivityState::receiving);
        motion.advance(t);
        NativeSubtitleAssembly::Content content;
        content.rows = rows(3);
        content.sample = motion.sample();
        content.backgroundSize = size(content.rows);
        content.glint = glint(t);
        const QString label = QString::number(int(t * 1000)) + QStringLiteral(" ms");
        paintCell(painter, QPointF(x + double(i) * (kStripCell.width() + kCellSpacing), y), kStripCell, 1, label,
            NativeLabel::grey(), 12, content);
    }
    y += kStripCell.height() + kStackSpacing;

    y += NativeLabel::draw(painter, QPointF(x, y), QStringLiteral("下方放大4倍查看轮廓；上方各组均为真实24pt原生渲染。"),
             NativeLabel::font(12), NativeLabel::grey())
             .height()
        + kStackSpacing;

    // Ring faces are drawn at four times their side. Each column is as wide as the wider of the
    // face and its label, and both are centred in it.
    const double face = SubtitleCrystalFace::side * kRingMagnification;
    double cellX = x;
    const QFont ringFont = NativeLabel::font(11);
    // One column per activity state, left to right in allCases order.
    for (TranslationActivityState state : allCases<TranslationActivityState>()) {
        const QString name = rawValue(state);
        const QSizeF labelSize = NativeLabel::size(name, ringFont);
        const double width = std::max(face, labelSize.width());
        // Every state is sampled at phase 17 after 0.7 s of motion.
        SubtitleCrystalFace::paint(painter, ringSample(state, 17, 0.7), kRingMagnification,
            QPointF(cellX + (width - face) / 2, y));
        NativeLabel::draw(painter, QPointF(cellX + (width - labelSize.width()) / 2, y + face + 8), name, ringFont,
            NativeLabel::grey());
        cellX += width + kRingSpacing;
    }
}

// Encodes in memory; failing to open the buffer or to encode raises the generic NativeRender
// error.
QByteArray pngData(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        throw plainError(QStringLiteral("NativeRender"));
    return bytes;
}

} // namespace

// A function-local static, so the board, the strip and the motion script's rows() calls all read
// the same four groups.
const std::vector<QStringList>& examples()
{
    static const std::vector<QStringList> groups {
        {QStringLiteral("字幕一到，文字就出现。")},
        {QStringLiteral("Keep one quiet glass surface."), QStringLiteral("文字与圆环，各自在原来的位置。")},
        {QStringLiteral("这一行正好二十个字用来展示整块字幕的宽度"), QStringLiteral("短行五个字"),
            QStringLiteral("第三行十五个字保持同一左边起点")},
        {QStringLiteral("继续。")},
    };
    return groups;
}

// std::vector::at throws std::out_of_range for any index outside 0–3, including negative ones once
// converted to size_t.
std::vector<SubtitleGlassRow> rows(int index, double width)
{
    QList<SubtitleLine> lines;
    const QStringList& texts = examples().at(size_t(index));
    for (qsizetype k = 0; k < texts.size(); ++k)
        lines.append(SubtitleLine {QStringLiteral("sample-") + QString::number(k), texts.at(k),
            TextMeasures::characterCount(texts.at(k)), true, 1.0});
    return SubtitleGlassLayout::rows(lines, width, 15, 4);
}

// Worked example: group 2 has three rows, so its height is 3 × rowLineHeight() + 8.
QSizeF size(const std::vector<SubtitleGlassRow>& rows)
{
    return {NativeSubtitleAssembly::textWidth(rows) + 16, double(rows.size()) * NativeSubtitleAssembly::rowLineHeight() + 8};
}

// Always the full-motion glint; reduced motion is not applied on the board or in the video.
double glint(double age)
{
    return SubtitleBubbleMotion::glint(age, false);
}

// Falls back to 1 when primaryScreen() returns null.
double backingScale()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

// The bitmap is size × scale pixels, truncated, and its device pixel ratio lets `draw` keep
// working in points; at scale 2, 61 × 28 points become 122 × 56 pixels. A null image throws the
// error of `errorDomain`.
QImage render(const std::function<void(QPainter&)>& draw, QSizeF size, const QString& errorDomain)
{
    const double scale = backingScale();
    QImage image(QSize(int(size.width() * scale), int(size.height() * scale)), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        throw plainError(errorDomain);
    // Points are logical pixels of a 96-dpi device, as the subtitle fonts are measured.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    image.setDevicePixelRatio(scale);
    // Unpainted areas keep alpha 0, which the alpha probes in renderBoard and in the clear-glass
    // check rely on.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(painter);
    return image;
}

// `draw` is taken by value, so the callable lives in the coroutine frame across the 50 ms
// suspension. A cancelled wait becomes the validation's cancellation failure.
QCoro::Task<QImage> bitmap(std::function<void(QPainter&)> draw, QSizeF size)
{
    CancellationToken never;
    if (co_await sleepFor(0.05, never, WaitClock::boot) == WaitOutcome::cancelled)
        throw ValidationFailure::cancellation();
    co_return render(draw, size, QStringLiteral("NativeRender"));
}

QCoro::Task<void> renderBoard(const ValidationOutputDirectory& directory)
{
    // The free function is wrapped in a std::function so it can be copied into bitmap's coroutine
    // frame.
    const std::function<void(QPainter&)> board = paintBoard;
    const QImage boardImage = co_await bitmap(board, kBoardSize);
    directory.writeFile(QStringLiteral("native-final-board.png"), pngData(boardImage));

    const std::vector<SubtitleGlassRow> sampleRows = rows(2);
    const QSizeF bubble = size(sampleRows);
    const double lineHeight = NativeSubtitleAssembly::rowLineHeight();
    std::vector<double> widths;
    for (const SubtitleGlassRow& row : sampleRows)
        widths.push_back(row.width);
    // Captures by value, because the lambda is copied into a coroutine that suspends before
    // drawing.
    const std::function<void(QPainter&)> glass = [bubble, widths, lineHeight](QPainter& painter) {
        painter.setRenderHint(QPainter::Antialiasing);
        SubtitleGlassSurface surface;
        surface.paint(painter, QPointF(0, 0), bubble, widths, lineHeight, 0.72, 0);
    };
    const QImage surface = co_await bitmap(glass, bubble);
    // The scale is taken from the bitmap actually produced, so the probes address its pixels even
    // if the ratio differs from a fresh backingScale() call.
    const double scale = double(surface.width()) / bubble.width();
    // The middle of the second (short) row: rows start 4 points below the top.
    const int y = int((lineHeight * 1.5 + 4) * scale);
    // 30 points in lies within the short row's five characters.
    const double textAlpha = qAlpha(surface.pixel(int(30 * scale), y)) / 255.0;
    // 28 points from the right edge lies right of the short row but inside the bubble, whose width
    // follows the 20-character row.
    const double whitespaceAlpha = qAlpha(surface.pixel(int((bubble.width() - 28) * scale), y)) / 255.0;
    // Written as a negated "less than", so a NaN alpha, or a text alpha of 0, also counts as a
    // failure.
    if (!(whitespaceAlpha < 0.8 * textAlpha))
        throw ValidationFailure(QStringLiteral("GlassContrast"), 1,
            QStringLiteral("短行右侧透明度不足：") + decimalText(whitespaceAlpha) + QStringLiteral("/") + decimalText(textAlpha));
    // The JSON is built by hand; decimalText keeps whole values such as 1 written as 1.0.
    const QByteArray report = QByteArrayLiteral("{\n  \"text_region_alpha\" : ") + decimalText(textAlpha).toLatin1()
        + QByteArrayLiteral(",\n  \"short_row_whitespace_alpha\" : ") + decimalText(whitespaceAlpha).toLatin1()
        + QByteArrayLiteral("\n}");
    directory.writeFile(QStringLiteral("native-material-report.json"), report);
}

ValidationFailure plainError(const QString& domain)
{
    return ValidationFailure::withoutDescription(domain, 1);
}

// std::to_chars without a precision gives the shortest form that reads back exactly, and 64 chars
// hold any double. A ".0" is added only to finite whole numbers, so "1" becomes "1.0", while
// "1e+20", "inf" and "nan" stay as they are.
QString decimalText(double value)
{
    std::array<char, 64> buffer {};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    QString text = QString::fromLatin1(buffer.data(), int(result.ptr - buffer.data()));
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace sonvela::SubtitleFinalUIBoard
