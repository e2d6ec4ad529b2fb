#pragma once

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QString>

#include <functional>

namespace sonvela::test {

// A picture of part of the screen as the X server composes it (so with every window above and below),
// with the pixel probes window tests use in place of whole-image comparisons.
class ScreenGrab {
public:
    explicit ScreenGrab(QRect area)
        : m_area(area)
        , m_image(QGuiApplication::primaryScreen()
                      ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                      .toImage()
                      .convertToFormat(QImage::Format_RGB32))
    {
    }

    // A window's own rendering placed at its global area, for tests that must not see other windows that
    // happen to lie over it (tests of other programs share the display).
    ScreenGrab(QRect area, const QImage& rendered)
        : m_area(area)
        , m_image(rendered.convertToFormat(QImage::Format_RGB32))
    {
    }

    const QImage& image() const { return m_image; }

    // The colour at a global screen point.
    QColor at(QPoint global) const { return m_image.pixelColor(global - m_area.topLeft()); }

    // How many pixels of a global rectangle satisfy `test`.
    int count(QRect global, const std::function<bool(QColor)>& test) const
    {
        int result = 0;
        const QRect local = global.translated(-m_area.topLeft()).intersected(m_image.rect());
        for (int y = local.top(); y <= local.bottom(); ++y) {
            for (int x = local.left(); x <= local.right(); ++x) {
                if (test(m_image.pixelColor(x, y)))
                    ++result;
            }
        }
        return result;
    }

    // Saves the picture as <name>.png in the test's working folder; returns the path.
    QString save(const QString& name) const
    {
        const QString path = QDir::current().filePath(name + QStringLiteral(".png"));
        m_image.save(path);
        return path;
    }

private:
    QRect m_area;
    QImage m_image;
};

} // namespace sonvela::test
