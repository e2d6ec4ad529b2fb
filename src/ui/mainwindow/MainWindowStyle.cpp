#include "ui/mainwindow/MainWindowStyle.h"

#include "platform/text/QtTextTypesetter.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace sonvela {

QColor MainWindowStyle::primary(const QPalette& palette)
{
    return palette.color(QPalette::WindowText);
}

QColor MainWindowStyle::secondary(const QPalette& palette)
{
    return palette.color(QPalette::PlaceholderText);
}

QColor MainWindowStyle::tertiary(const QPalette& palette)
{
    // A dimmer grey would no longer read at 4.5:1 on the window background.
    return secondary(palette);
}

QColor MainWindowStyle::controlBackground(const QPalette& palette)
{
    return palette.color(QPalette::Base);
}

QColor MainWindowStyle::selectedControl(const QPalette& palette)
{
    // In the dark appearance the control background is darker than the window, and so than the track
    // round the selected segment; the selection is lifted above the track instead.
    if (palette.color(QPalette::Window).lightness() < 128)
        return QColor(92, 92, 92);
    return controlBackground(palette);
}

QColor MainWindowStyle::controlEdge(const QPalette& palette)
{
    // Light: 3.3:1 on the window (236), 4.0:1 on white. Dark: 3.3:1 on the window (40), 3.8:1 on the
    // control background (30).
    if (palette.color(QPalette::Window).lightness() < 128)
        return QColor(120, 120, 120);
    return QColor(128, 128, 128);
}

QColor MainWindowStyle::quaternaryLabel(const QPalette& palette)
{
    return withOpacity(palette.color(QPalette::WindowText), 0.1);
}

QColor MainWindowStyle::withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

QFont MainWindowStyle::font(int pixelSize, QFont::Weight weight)
{
    QFont font = QApplication::font();
    // Latin text takes the Latin face with its proportional punctuation; Han, kana, Hangul and the
    // full-width marks come from the CJK face, emoji from the colour emoji face.
    font.setFamilies(QtTextTypesetter::defaultFamilies());
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont MainWindowStyle::caption()
{
    return font(10);
}

QEasingCurve MainWindowStyle::easeInEaseOut()
{
    // The cubic Bézier (0.42, 0) (0.58, 1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

QPalette MainWindowStyle::palette(AppAppearance appearance)
{
    if (appearance == AppAppearance::automatic)
        return QPalette(); // nothing set: the application's palette applies
    const bool dark = appearance == AppAppearance::dark;
    const QColor window = dark ? QColor(40, 40, 40) : QColor(236, 236, 236);
    const QColor text = dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
    const QColor base = dark ? QColor(30, 30, 30) : QColor(255, 255, 255);
    QPalette palette(window);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Button, dark ? QColor(60, 60, 60) : QColor(250, 250, 250));
    // A disabled button's label: dimmed to about 2:1 on the button (2.4:1 dark, 2.1:1 light), where an
    // enabled one reads at 10:1 and more, so that the button reads as disabled.
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, dark ? QColor(118, 118, 118) : QColor(175, 175, 175));
    // Opaque greys that read at 4.5:1 or more on the window, the control background and a selected row.
    palette.setColor(QPalette::PlaceholderText, dark ? QColor(160, 160, 160) : QColor(96, 96, 96));
    palette.setColor(QPalette::Highlight, dark ? QColor(10, 95, 210) : QColor(0, 100, 225));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    return palette;
}

void MainWindowStyle::drawRoundedSurface(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
    const QColor& border, double lineWidth)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(rect, radius, radius);
    painter.fillPath(outline, fill);
    const double inset = lineWidth / 2;
    QPainterPath inner;
    inner.addRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
    painter.setPen(QPen(border, lineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(inner);
    painter.restore();
}

} // namespace sonvela
