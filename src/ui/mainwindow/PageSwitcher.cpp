/*
 * Draws the page switch's rounded track and its knob behind two page buttons laid side by side.
 * The buttons report clicks as pageRequested. The owner moves the knob with setKnobPosition and
 * sets the checked button with setSettingsShown; neither emits a signal.
 */
#include "ui/mainwindow/PageSwitcher.h"

#include "ui/mainwindow/ChromelessButton.h"
#include "ui/mainwindow/MainWindowStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace sonvela {

PageSwitcher::PageSwitcher(QWidget* parent)
    : QWidget(parent)
    , m_translate(new ChromelessButton(QStringLiteral("翻译"), ChromelessButton::Kind::page, this))
    , m_settings(new ChromelessButton(QStringLiteral("设置"), ChromelessButton::Kind::page, this))
{
    setFixedHeight(32);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_translate);
    row->addWidget(m_settings);
    connect(m_translate, &QAbstractButton::clicked, this, [this] { emit pageRequested(false); });
    connect(m_settings, &QAbstractButton::clicked, this, [this] { emit pageRequested(true); });
    // Starts on the translate page: the translate button is checked and the settings button is
    // not.
    setSettingsShown(false);
}

void PageSwitcher::setSettingsShown(bool shown)
{
    m_translate->setChecked(!shown);
    m_settings->setChecked(shown);
}

void PageSwitcher::setKnobPosition(double position)
{
    // An unchanged position skips the repaint, so an animation that sets the same value again
    // costs nothing.
    if (position == m_knobPosition)
        return;
    m_knobPosition = position;
    update();
}

QRectF PageSwitcher::knobRect() const
{
    const double half = width() / 2.0;
    // The knob is half the width less 2 px wide, 28 px tall and centred in the 32 px height,
    // starting 2 px from the left. For a width of 200 its left edge is 2 at position 0 and 102 at
    // position 1, and it is 98 px wide.
    return { 2 + m_knobPosition * half, (height() - 28) / 2.0, half - 2, 28 };
}

void PageSwitcher::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), 9, 9);
    // The quaternary label colour is already a tenth of the text's opacity; a further 0.45 leaves
    // the track at about 4.5 % of it.
    painter.fillPath(track, MainWindowStyle::withOpacity(MainWindowStyle::quaternaryLabel(palette()), 0.45));

    const QRectF knob = knobRect();
    QPainterPath shadow;
    shadow.addRoundedRect(knob.translated(0, 1), 7, 7);
    // A faint copy of the knob one pixel lower, painted first so that the face covers all of it
    // except a sliver along the bottom.
    painter.fillPath(shadow, QColor(0, 0, 0, 15));
    QPainterPath face;
    face.addRoundedRect(knob, 7, 7);
    painter.fillPath(face, MainWindowStyle::controlBackground(palette()));
}

} // namespace sonvela
