#include "ui/menubar/StatusIcons.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace sonvela {
namespace {

constexpr qreal ratio = 4.0;

// The icon laid over a panel of one colour, as a tray shows it.
QImage onPanel(const QImage& icon, const QColor& panel, const QString& name = {})
{
    QImage result(icon.size(), QImage::Format_RGB32);
    result.fill(panel);
    QImage pixels = icon;
    pixels.setDevicePixelRatio(1.0);
    QPainter painter(&result);
    painter.drawImage(QPoint(0, 0), pixels);
    painter.end();
    // A picture for a look at the icons: SONVELA_ICON_PICTURES names a folder.
    if (const QString folder = qEnvironmentVariable("SONVELA_ICON_PICTURES"); !folder.isEmpty() && !name.isEmpty())
        result.save(QStringLiteral("%1/%2-%3.png").arg(folder, name, panel.name().mid(1)));
    return result;
}

int luminance(QRgb pixel)
{
    return qGray(pixel);
}

// Image pixels (in device pixels) that lie deep inside the mark: more than `inset` points from its edge.
QList<QPoint> deepInside(qreal inset)
{
    const QPainterPath mark = StatusIcons::markPath();
    QList<QPoint> points;
    for (int y = 0; y < 18 * ratio; ++y) {
        for (int x = 0; x < 18 * ratio; ++x) {
            const QPointF centre((x + 0.5) / ratio, (y + 0.5) / ratio);
            bool deep = mark.contains(centre);
            for (int step = 0; deep && step < 16; ++step) {
                const double angle = step * M_PI / 8;
                deep = mark.contains(centre + QPointF(std::cos(angle), std::sin(angle)) * inset);
            }
            if (deep)
                points.append(QPoint(x, y));
        }
    }
    return points;
}

// How many of the pixels look like the panel (within a small tolerance).
int likePanel(const QImage& image, const QList<QPoint>& points, const QColor& panel)
{
    int count = 0;
    for (const QPoint& point : points)
        count += std::abs(luminance(image.pixel(point)) - qGray(panel.rgb())) < 12 ? 1 : 0;
    return count;
}

// Pixels whose brightness stands at least 100 away from the panel's.
int standingOut(const QImage& image, const QColor& panel)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += std::abs(luminance(image.pixel(x, y)) - qGray(panel.rgb())) >= 100 ? 1 : 0;
    }
    return count;
}

// Pixels in the bottom right quarter that are clearly green.
int greenInCorner(const QImage& image)
{
    int count = 0;
    for (int y = image.height() / 2; y < image.height(); ++y) {
        for (int x = image.width() / 2; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            count += (qGreen(pixel) > 150 && qRed(pixel) < 120 && qBlue(pixel) < 140) ? 1 : 0;
        }
    }
    return count;
}

TEST(StatusIcons, TheMarkIsFilledWhileRunningAndOutlinedOtherwiseOnLightAndDarkPanels)
{
    const QList<QPoint> deep = deepInside(1.8);
    ASSERT_GE(deep.size(), 16) << "the probe needs points well inside the mark";
    struct Case {
        StatusIcons::Variant variant;
        bool filled;
        bool greenDot;
    };
    const QList<Case> cases = {
        { StatusIcons::Variant::idle, false, false },
        { StatusIcons::Variant::running, true, true },
        { StatusIcons::Variant::silencePaused, true, false },
    };
    // White, a light grey panel, a dark grey panel and black.
    const QList<QColor> panels = { Qt::white, QColor(235, 235, 235), QColor(43, 43, 43), Qt::black };
    for (const Case& c : cases) {
        const QImage icon = StatusIcons::makeTrayImage(c.variant, ratio);
        ASSERT_EQ(icon.size(), QSize(72, 72));
        EXPECT_EQ(icon.deviceIndependentSize(), QSizeF(18, 18));
        for (const QColor& panel : panels) {
            SCOPED_TRACE(testing::Message() << "variant " << int(c.variant) << " on " << panel.name().toStdString());
            const QImage shown = onPanel(icon, panel, QStringLiteral("variant%1").arg(int(c.variant)));
            // Filled: the inside of the mark is covered; outlined: it shows the panel through.
            const int throughInside = likePanel(shown, deep, panel);
            if (c.filled)
                EXPECT_EQ(throughInside, 0);
            else
                EXPECT_GE(throughInside, deep.size() * 8 / 10);
            // Readable: a good number of pixels stand out from the panel, whatever its brightness.
            EXPECT_GT(standingOut(shown, panel), 150);
            EXPECT_EQ(greenInCorner(shown) > 20, c.greenDot);
        }
    }
    // The pause badge is a grey disc with a light pause sign, not the green dot.
    const QImage paused = onPanel(StatusIcons::makeTrayImage(StatusIcons::Variant::silencePaused, ratio), Qt::white);
    const QImage running = onPanel(StatusIcons::makeTrayImage(StatusIcons::Variant::running, ratio), Qt::white);
    EXPECT_NE(paused, running);
    const QPoint badgeCentre(qRound(13 * ratio), qRound(13 * ratio));
    EXPECT_NEAR(qGray(paused.pixel(badgeCentre)), 142, 30) << "the disc between the bars";
}

TEST(StatusIcons, IconsAreMadeOnceAndTheIdleTrayIconIsTheOutlinedMark)
{
    EXPECT_EQ(StatusIcons::idleStatusIcon().cacheKey(), StatusIcons::idleStatusIcon().cacheKey());
    EXPECT_NE(StatusIcons::idleStatusIcon().cacheKey(), StatusIcons::activeStatusIcon().cacheKey());
    EXPECT_EQ(StatusIcons::trayIcon(StatusIcons::Variant::idle).cacheKey(), StatusIcons::idleStatusIcon().cacheKey());
    EXPECT_NE(StatusIcons::trayIcon(StatusIcons::Variant::running).cacheKey(),
        StatusIcons::trayIcon(StatusIcons::Variant::silencePaused).cacheKey());
    EXPECT_EQ(StatusIcons::variantFor(false, true), StatusIcons::Variant::idle);
    EXPECT_EQ(StatusIcons::variantFor(true, false), StatusIcons::Variant::running);
    EXPECT_EQ(StatusIcons::variantFor(true, true), StatusIcons::Variant::silencePaused);
    // The glyph alone, without a badge, for both forms.
    const QImage outlined = StatusIcons::makeStatusIcon(true, ratio);
    const QImage filled = StatusIcons::makeStatusIcon(false, ratio);
    EXPECT_EQ(qAlpha(filled.pixel(2, 2)), 0);
    EXPECT_EQ(qAlpha(filled.pixel(70, 70)), 0);
    EXPECT_NE(outlined, filled);
}

} // namespace
} // namespace sonvela
