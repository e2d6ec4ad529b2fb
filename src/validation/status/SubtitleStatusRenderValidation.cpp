/*
 * Checks the crystal status face by rendering it off-screen and comparing real pixels, with a
 * painter callback that defaults to SubtitleCrystalFace::paint. For each of the dark and light
 * appearances, it draws two reference boards of all eight states, at 0.7 s and at 2.1 s, and
 * writes them as PNGs. It then probes each state's face alone at those two times: the pictures
 * must differ exactly when the style marks the state as orbiting. Paused and restricted must also
 * stand still under reduced motion. A final probe checks the glass tile's alpha. The first
 * mismatch throws a ValidationFailure; otherwise one sentence per passed check is returned.
 */
#include "validation/status/SubtitleStatusRenderValidation.h"

#include "core/async/AsyncWait.h"
#include "core/health/TranslationActivityState.h"
#include "ui/overlay/SubtitleCrystalFace.h"
#include "ui/overlay/SubtitleFonts.h"
#include "ui/statusmotion/SubtitleCrystalStyle.h"
#include "ui/statusmotion/SubtitleRingMotion.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationOutputDirectory.h"
#include "validation/status/DecimalText.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace sonvela {

// The file's own helpers, in a namespace of their own rather than the anonymous one: the coroutines below keep
// some of them across their awaits, in frames whose types have linkage.
namespace subtitle_status_render_validation {

using State = TranslationActivityState;

// The same phase seeds every sampled motion, so two renders of one state and time produce the same
// picture.
constexpr double kPhase = 17;
// The two sample times; each board's file name carries int(time × 10).
constexpr std::array<double, 2> kBoardTimes { 0.7, 2.1 };
// A probe is a 168-point square. The face is drawn at magnification 6, offset 12 points from the
// top-left.
constexpr double kProbeSide = 168;
constexpr double kProbePadding = 12;
constexpr double kBoardMagnification = 6;
// Board geometry in points. With a grid width of 2 × 228 + 8 = 464, the 532-wide board leaves 12
// points spare, which centres the grid at x = 34.
const QSize kBoardSize(532, 1082);
constexpr double kBoardPadding = 28;
constexpr double kBoardSpacing = 22;
constexpr double kColumnWidth = 228;
constexpr double kColumnSpacing = 8;
constexpr double kRowSpacing = 20;
constexpr double kCellSpacing = 12;
constexpr double kActualSizeRowHeight = 26;
constexpr double kActualSizeSpacing = 14;

// word names the board files, prefix starts each sentence, and the colours fill the board and draw
// its text.
struct Appearance {
    QString word;
    QString prefix;
    QColor background;
    QColor foreground;
};

const std::array<Appearance, 2>& appearances()
{
    static const std::array<Appearance, 2> list { {
        { QStringLiteral("dark"), QStringLiteral("深"), QColor::fromRgbF(0.07f, 0.085f, 0.1f), QColor::fromRgbF(1, 1, 1, 0.86f) },
        { QStringLiteral("light"), QStringLiteral("浅"), QColor::fromRgbF(0.92f, 0.94f, 0.96f), QColor::fromRgbF(0, 0, 0, 0.8f) },
    } };
    return list;
}

const std::array<State, 8>& everyState()
{
    static const std::array<State, 8> states { State::idle, State::connecting, State::waiting, State::receiving,
        State::paused, State::stalled, State::restricted, State::failed };
    return states;
}

// Only these two states get the reduced-motion probe pair.
bool checksReducedMotion(State state)
{
    return state == State::paused || state == State::restricted;
}

// Every render failure uses code 1 in the class's error domain; only the text differs.
ValidationFailure failure(const QString& text)
{
    return ValidationFailure(SubtitleStatusRenderValidation::errorDomain, 1, text);
}

// The ring motion of a state at time t: settled at the state's targets with phase 17, then advanced once.
SubtitleRingSample sampleAt(State state, double t)
{
    SubtitleRingMotion motion(state, kPhase);
    motion.advance(std::max(0.0, t));
    return motion.sample();
}

// The reduced ring motion of a state, advanced by t (which changes nothing while reduced).
SubtitleRingSample reducedSampleAt(State state, double t)
{
    // reduced is set before snap, so the snapped targets are the reduced ones; the later advance
    // must leave the sample unchanged.
    SubtitleRingMotion motion(state, kPhase);
    motion.reduced = true;
    motion.snap();
    motion.advance(t);
    return motion.sample();
}

QFont boardFont(double size, QFont::Weight weight)
{
    QFont font = SubtitleFonts::rowFont(size);
    font.setWeight(weight);
    return font;
}

// The face of one sample at magnification 6, padded by 12 pt, with no background of its own.
using FacePainter = SubtitleStatusRenderValidation::FacePainter;

// The translucent background keeps the probe's unpainted pixels transparent, which the alpha check
// depends on. WA_DontShowOnScreen lets the widget render without appearing.
class FaceProbe final : public QWidget {
public:
    FaceProbe(const SubtitleRingSample& sample, FacePainter face)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
        , m_sample(sample)
        , m_face(std::move(face))
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_DontShowOnScreen);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        m_face(painter, m_sample, kBoardMagnification, QPointF(kProbePadding, kProbePadding));
    }

private:
    SubtitleRingSample m_sample;
    FacePainter m_face;
};

// One reference board: the title, then a two-column grid with one cell per state (caption, the face at
// magnification 6 and a row with the face at actual size).
class Board final : public QWidget {
public:
    // A copy of the appearance is kept, so the board does not depend on the static list's
    // lifetime.
    Board(const Appearance& appearance, double time, FacePainter face)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
        , m_appearance(appearance)
        , m_time(time)
        , m_face(std::move(face))
    {
        setAttribute(Qt::WA_DontShowOnScreen);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.fillRect(rect(), m_appearance.background);

        const QFont title = boardFont(24, QFont::DemiBold);
        const QFont captionFont = boardFont(12, QFont::Medium);
        const QFont note = boardFont(11, QFont::Normal);
        const QFontMetricsF titleMetrics(title, this);
        const QFontMetricsF captionMetrics(captionFont, this);
        const QFontMetricsF noteMetrics(note, this);

        double y = kBoardPadding;
        painter.setPen(m_appearance.foreground);
        painter.setFont(title);
        painter.drawText(QPointF(kBoardPadding, y + titleMetrics.ascent()), QStringLiteral("Quillory · 圆润薄晶"));
        y += titleMetrics.height() + kBoardSpacing;

        const double faceSide = SubtitleCrystalFace::side * kBoardMagnification;
        // Cell height is the caption, a 12-point gap, the face at ×6, another gap, then the
        // 26-point actual-size row.
        const double cellHeight = captionMetrics.height() + kCellSpacing + faceSide + kCellSpacing + kActualSizeRowHeight;
        const double gridWidth = 2 * kColumnWidth + kColumnSpacing;
        const double gridLeft = kBoardPadding + std::max(0.0, (width() - 2 * kBoardPadding - gridWidth) / 2);
        QColor noteColour = m_appearance.foreground;
        noteColour.setAlphaF(noteColour.alphaF() * 0.65f);
        // index % 2 picks the column and index / 2 the row. Worked: index 5 (stalled) sits at x =
        // 34 + 236 = 270 in the third row.
        for (std::size_t index = 0; index < everyState().size(); ++index) {
            const State state = everyState()[index];
            const double x = gridLeft + double(index % 2) * (kColumnWidth + kColumnSpacing);
            double top = y + double(index / 2) * (cellHeight + kRowSpacing);
            const SubtitleRingSample sample = sampleAt(state, m_time);

            painter.setFont(captionFont);
            painter.setPen(m_appearance.foreground);
            painter.drawText(QPointF(x, top + captionMetrics.ascent()), label(state));
            top += captionMetrics.height() + kCellSpacing;
            m_face(painter, sample, kBoardMagnification, QPointF(x, top));
            top += faceSide + kCellSpacing;

            // The ×1 face and its note are both centred vertically on the middle of the
            // actual-size row.
            const double rowMiddle = top + kActualSizeRowHeight / 2;
            m_face(painter, sample, 1, QPointF(x, rowMiddle - SubtitleCrystalFace::side / 2));
            painter.setFont(note);
            painter.setPen(noteColour);
            painter.drawText(QPointF(x + SubtitleCrystalFace::side + kActualSizeSpacing,
                                 rowMiddle - noteMetrics.height() / 2 + noteMetrics.ascent()),
                QStringLiteral("实际大小"));
        }
    }

private:
    Appearance m_appearance;
    double m_time;
    FacePainter m_face;
};

// The view's own rendering at `size` points, after a 60 ms pause for it to settle; never shown.
QCoro::Task<QImage> bitmap(QWidget& view, QSize size, const CancellationToken& token)
{
    view.setGeometry(QRect(QPoint(0, 0), size));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const WaitOutcome outcome = co_await sleepFor(0.06, token);
    if (outcome == WaitOutcome::cancelled)
        throw ValidationFailure::cancellation();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QPixmap pixmap = view.grab();
    if (pixmap.isNull())
        throw failure(QStringLiteral("渲染失败"));
    co_return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The probe widget lives in this coroutine's frame, so it outlasts the awaited grab.
QCoro::Task<QImage> probe(const SubtitleRingSample& sample, const FacePainter& face, const CancellationToken& token)
{
    FaceProbe view(sample, face);
    co_return co_await bitmap(view, QSize(int(kProbeSide), int(kProbeSide)), token);
}

// Pictures of different size or format never compare equal; otherwise the whole pixel buffer is
// compared byte for byte.
bool sameBytes(const QImage& a, const QImage& b)
{
    return a.size() == b.size() && a.format() == b.format() && a.sizeInBytes() == b.sizeInBytes()
        && std::memcmp(a.constBits(), b.constBits(), size_t(a.sizeInBytes())) == 0;
}

// Encodes to PNG in memory, for the output directory to write.
QByteArray pngOf(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The alpha of a pixel from 0 to 1, or -1 when the pixel lies outside the picture.
double alphaAt(const QImage& image, int x, int y)
{
    // Returning −1 makes the corner test below (corner >= 0) fail when the probe is smaller than
    // expected.
    if (!image.valid(x, y))
        return -1.0;
    return qAlpha(image.pixel(x, y)) / 255.0;
}

} // namespace subtitle_status_render_validation

QCoro::Task<QStringList> SubtitleStatusRenderValidation::render(const ValidationOutputDirectory& directory,
    CancellationToken token, FacePainter face)
{
    using namespace subtitle_status_render_validation;
    // An empty painter is replaced with the production face, so callers can inject another face or
    // pass none.
    if (!face)
        face = [](QPainter& painter, const SubtitleRingSample& sample, double magnification, QPointF origin) {
            SubtitleCrystalFace::paint(painter, sample, magnification, origin);
        };
    QStringList sentences;
    for (const Appearance& appearance : appearances()) {
        for (const double time : kBoardTimes) {
            Board board(appearance, time, face);
            const QImage picture = co_await bitmap(board, kBoardSize, token);
            // Each board is written before any probe runs, so the boards are on disk even when a
            // later state fails.
            directory.writeFile(QStringLiteral("crystal-%1-%2.png").arg(appearance.word).arg(int(time * 10)), pngOf(picture));
        }
        for (const State state : everyState()) {
            const QString raw = rawValue(state);
            const QImage early = co_await probe(sampleAt(state, kBoardTimes[0]), face, token);
            const QImage late = co_await probe(sampleAt(state, kBoardTimes[1]), face, token);
            // A state counts as moving when its 0.7 s and 2.1 s probes differ in any byte; this
            // must match the orbiting flag in either direction.
            const bool moved = !sameBytes(early, late);
            if (moved != SubtitleCrystalStyle::orbiting(state))
                throw failure(raw + QStringLiteral("：实际像素的动静效果错误"));
            sentences << appearance.prefix + QStringLiteral("/") + raw + QStringLiteral("：实际渲染动静正确");

            // Skipped for the six states other than paused and restricted.
            if (!checksReducedMotion(state))
                continue;
            // Under reduced motion the face must stand still: the same motion advanced to either time.
            const QImage reducedEarly = co_await probe(reducedSampleAt(state, kBoardTimes[0]), face, token);
            const QImage reducedLate = co_await probe(reducedSampleAt(state, kBoardTimes[1]), face, token);
            if (!sameBytes(reducedEarly, reducedLate))
                throw failure(QStringLiteral("减弱动态效果未静止"));
            sentences << appearance.prefix + QStringLiteral("/") + raw + QStringLiteral("：减弱动态效果静止");
        }
    }

    // The glass tile: a faint centre, a clear surround.
    const QImage transparency = co_await probe(sampleAt(State::receiving, kBoardTimes[0]), face, token);
    const double centre = alphaAt(transparency, transparency.width() / 2, transparency.height() / 2);
    const double corner = alphaAt(transparency, 2, 2);
    if (!(centre > 0 && centre < 0.08 && corner >= 0 && corner < 0.03))
        throw failure(QStringLiteral("玻璃中央不够通透或外围遮挡背景：中央alpha=") + shortestDecimal(centre)
            + QStringLiteral("，外围alpha=") + shortestDecimal(corner));
    sentences << QStringLiteral("玻璃中央半透明、外围透明，托底未变成实心块");
    // The transparency picture is written only after it passes.
    directory.writeFile(QStringLiteral("crystal-transparent.png"), pngOf(transparency));
    // The caller adds the number of these sentences to its own check count.
    co_return sentences;
}

} // namespace sonvela
