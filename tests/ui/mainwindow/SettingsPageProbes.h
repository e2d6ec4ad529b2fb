#pragma once

#include "support/windows/TextContrast.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QWidget>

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
