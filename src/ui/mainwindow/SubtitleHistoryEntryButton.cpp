/*
 * Shows the number of history sessions beside the title and, when clicked, asks the model to show
 * the history. The library's sessionsChanged signal drives refreshCount, which stores the count
 * text. sizeHint and paintEvent lay out the same sequence: margin, symbol, gap and title, then a
 * gap and the count only when the count is non-empty. Because of this, the drawn content fits the
 * hinted width.
 */
#include "ui/mainwindow/SubtitleHistoryEntryButton.h"

#include "app/model/AppModel.h"
#include "core/history/SubtitleHistoryLibrary.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/mainwindow/SymbolGlyph.h"

#include <QPainter>

namespace sonvela {

namespace {

// These pixel metrics are shared by sizeHint and paintEvent, so changing one value changes both
// the hinted width and the drawing.
constexpr int symbolSide = 14;
constexpr int gap = 5;
constexpr int margin = 9;

} // namespace

SubtitleHistoryEntryButton::SubtitleHistoryEntryButton(AppModel* model, SubtitleHistoryLibrary* library, QWidget* parent)
    : SecondaryButton(title, parent)
    , m_model(model)
    , m_library(library)
{
    setAccessibleName(title);
    if (m_library)
        connect(m_library, &SubtitleHistoryLibrary::sessionsChanged, this, &SubtitleHistoryEntryButton::refreshCount);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->setShowingHistory(true);
    });
    refreshCount();
}

void SubtitleHistoryEntryButton::refreshCount()
{
    // A missing library counts as zero sessions, and zero shows no number at all.
    const qsizetype count = m_library ? m_library->sessions().size() : 0;
    const QString text = count > 0 ? QString::number(count) : QString();
    // Unchanged text skips the relayout and repaint; updateGeometry is needed because the count
    // changes the hinted width.
    if (text == m_count)
        return;
    m_count = text;
    updateGeometry();
    update();
}

QSize SubtitleHistoryEntryButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // For example, a title 52 px wide and a count "3" 7 px wide give 9 + 14 + 5 + 52 + 9 + 5 + 7 =
    // 101 px.
    int width = margin + symbolSide + gap + metrics.horizontalAdvance(text()) + margin;
    if (!m_count.isEmpty())
        width += gap + metrics.horizontalAdvance(m_count);
    return { width, std::max(27, metrics.height()) };
}

void SubtitleHistoryEntryButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    const QColor fill = isDown() ? MainWindowStyle::quaternaryLabel(palette()) : MainWindowStyle::controlBackground(palette());
    MainWindowStyle::drawRoundedSurface(painter, QRectF(rect()), 7, fill,
        MainWindowStyle::withOpacity(MainWindowStyle::primary(palette()), 0.10), 0.7);
    const QFontMetrics metrics(font());
    const QColor primary = MainWindowStyle::primary(palette());
    double x = margin;
    SymbolGlyph::paint(painter, SymbolGlyph::Kind::textBubble, QRectF(x, (height() - symbolSide) / 2.0, symbolSide, symbolSide), primary);
    x += symbolSide + gap;
    painter.setFont(font());
    painter.setPen(primary);
    const int titleWidth = metrics.horizontalAdvance(text());
    painter.drawText(QRectF(x, 0, titleWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (!m_count.isEmpty()) {
        x += titleWidth + gap;
        painter.setPen(MainWindowStyle::secondary(palette()));
        painter.drawText(QRectF(x, 0, metrics.horizontalAdvance(m_count), height()), Qt::AlignLeft | Qt::AlignVCenter, m_count);
    }
}

} // namespace sonvela
