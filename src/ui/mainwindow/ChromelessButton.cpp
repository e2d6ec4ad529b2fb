/*
 * Paints a text-only button in three kinds. Page and tab titles take their weight and colour from
 * the checked state. A link is never checkable and always draws in the secondary colour. titleFont
 * picks the font for each kind and state, sizeHint sizes the button to its title, and paintEvent
 * draws the title plus, for a checked tab, an underline bar.
 */
#include "ui/mainwindow/ChromelessButton.h"

#include "ui/mainwindow/MainWindowStyle.h"

#include <QPainter>

namespace sonvela {

namespace {

constexpr int tabTitleGap = 8; // space below a tab's title
constexpr double tabBarHeight = 1.5;

} // namespace

ChromelessButton::ChromelessButton(const QString& title, Kind kind, QWidget* parent)
    : QAbstractButton(parent)
    , m_kind(kind)
{
    setText(title);
    setCheckable(kind != Kind::link);
    setAutoExclusive(false);
    setFocusPolicy(Qt::TabFocus);
    // A page title stretches to fill its share of the switch and is centred there; tabs and links
    // keep their hinted size.
    if (kind == Kind::page)
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    else
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont ChromelessButton::titleFont() const
{
    switch (m_kind) {
    case Kind::page:
        return MainWindowStyle::font(13, isChecked() ? QFont::Medium : QFont::Normal);
    case Kind::tab:
        return MainWindowStyle::font(12, isChecked() ? QFont::Medium : QFont::Normal);
    case Kind::link:
        return MainWindowStyle::caption();
    }
    return font();
}

QSize ChromelessButton::sizeHint() const
{
    const QFontMetrics metrics(MainWindowStyle::font(m_kind == Kind::page ? 13 : 12, QFont::Medium));
    const QFontMetrics own(titleFont());
    // Measuring the medium weight as well keeps the width from growing when a regular title is
    // checked and turns medium.
    const int width = std::max(metrics.horizontalAdvance(text()), own.horizontalAdvance(text()));
    // Only a tab reserves the 8 px gap, which leaves room under the title for the bar at the
    // widget's bottom edge.
    const int gap = m_kind == Kind::tab ? tabTitleGap : 0;
    return { width, own.height() + gap };
}

void ChromelessButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool selected = isChecked() || m_kind == Kind::link;
    const QColor colour = selected && m_kind != Kind::link ? MainWindowStyle::primary(palette()) : MainWindowStyle::secondary(palette());
    painter.setFont(titleFont());
    painter.setPen(colour);
    if (m_kind == Kind::tab) {
        const QFontMetrics metrics(titleFont());
        const QRect title(0, 0, width(), metrics.height());
        painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, text());
        if (isChecked()) {
            const double titleWidth = metrics.horizontalAdvance(text());
            // The bar spans the title's measured advance, not the widget width, and fills the
            // bottom 1.5 px.
            painter.fillRect(QRectF(0, height() - tabBarHeight, titleWidth, tabBarHeight), MainWindowStyle::primary(palette()));
        }
        return;
    }
    painter.drawText(rect(), (m_kind == Kind::page ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter), text());
}

} // namespace sonvela
