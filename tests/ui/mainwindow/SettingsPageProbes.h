#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>

namespace sonvela::test {

// The number of pixels in `rect` of `image` darker than `grey` (0 to 255): ink of text and controls on
// the light appearance's surfaces.
inline int inkPixels(const QImage& image, const QRect& rect, int grey = 235)
{
    int count = 0;
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (qGray(image.pixel(x, y)) < grey)
                ++count;
        }
    }
    return count;
}

// The relative luminance of a colour (sRGB, 0 for black to 1 for white).
inline double relativeLuminance(QRgb colour)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
}

// The contrast ratio of two colours, 1 to 21.
inline double contrastRatio(QRgb first, QRgb second)
{
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The colour covering most of `rect` of `image`: the background behind text.
inline QRgb backgroundIn(const QImage& image, const QRect& rect)
{
    std::map<QRgb, int> counts;
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    }
    QRgb most = 0;
    int best = -1;
    for (const auto& [colour, count] : counts) {
        if (count > best) {
            best = count;
            most = colour;
        }
    }
    return most;
}

// The contrast of the text drawn in `rect` of `image` against its background: the pixel that stands
// out most from the colour covering most of the rectangle.
inline double textContrast(const QImage& image, const QRect& rect)
{
    const QRgb background = backgroundIn(image, rect);
    double best = 1;
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            best = std::max(best, contrastRatio(image.pixel(x, y), background));
    }
    return best;
}

// The widget's rectangle in `top`'s coordinates.
inline QRect rectIn(const QWidget* widget, const QWidget* top)
{
    return QRect(widget->mapTo(top, QPoint(0, 0)), widget->size());
}

// A screenshot of `top`, saved as screenshots/<name>.png beside the test program for a look by eye.
inline QImage screenshot(QWidget* top, const QString& name)
{
    const QImage image = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QDir directory(QDir::current().filePath(QStringLiteral("screenshots")));
    directory.mkpath(QStringLiteral("."));
    image.save(directory.filePath(name + QStringLiteral(".png")));
    return image;
}

// The control is shown whole inside `top` (no parent cuts it off, nothing lies beyond the window's edge)
// and its pixels carry ink.
inline void expectWholeAndDrawn(const QImage& shot, const QWidget* control, const QWidget* top, int minimumInk = 3)
{
    const QString name = control->accessibleName().isEmpty() ? QString::fromUtf8(control->metaObject()->className())
                                                                 : control->accessibleName();
    ASSERT_TRUE(control->isVisible()) << name.toStdString();
    EXPECT_EQ(control->visibleRegion().boundingRect(), control->rect()) << "cut off: " << name.toStdString();
    EXPECT_TRUE(top->rect().contains(rectIn(control, top))) << "beyond the window: " << name.toStdString();
    EXPECT_GE(inkPixels(shot, rectIn(control, top)), minimumInk) << "not drawn: " << name.toStdString();
}

// Every visible label below `page` with text is shown whole and has ink.
inline void expectLabelsDrawn(const QImage& shot, const QWidget* page, const QWidget* top)
{
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        SCOPED_TRACE(label->text().toStdString());
        expectWholeAndDrawn(shot, label, top);
    }
}

} // namespace sonvela::test
