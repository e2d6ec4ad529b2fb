/*
 * Checks that DesktopDisplayEnvironment reports Qt's screens faithfully and measures text in
 * points. The first test compares each field of the main screen with the primary QScreen; the
 * second checks that widths scale linearly with point size and that empty text measures zero.
 */
#include "platform/desktop/DesktopDisplayEnvironment.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

namespace sonvela {
namespace {

TEST(DesktopDisplayEnvironmentTest, DescribesEveryScreenAndTheMainOne)
{
    const DesktopDisplayEnvironment environment;
    const std::vector<SubtitleScreen> screens = environment.screens();
    ASSERT_EQ(screens.size(), size_t(QGuiApplication::screens().size()));
    ASSERT_FALSE(screens.empty());

    const QScreen* primary = QGuiApplication::primaryScreen();
    const std::optional<SubtitleScreen> main = environment.mainScreen();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->frame, QRectF(primary->geometry()));
    EXPECT_EQ(main->visibleFrame, QRectF(primary->availableGeometry()));
    EXPECT_TRUE(main->frame.contains(main->visibleFrame));
    EXPECT_EQ(main->backingScale, primary->devicePixelRatio());
    // The expected pixel size is the logical geometry times the device pixel ratio: a 1920x1080
    // screen at ratio 2 expects 3840x2160.
    EXPECT_EQ(main->pixelSize, primary->geometry().size() * primary->devicePixelRatio());
    const QSizeF physical = primary->physicalSize();
    // A screen may report no physical size, with zero width or height; then the field must stay
    // unset rather than carry zeros.
    if (physical.width() > 0 && physical.height() > 0) {
        EXPECT_EQ(main->physicalSizeMillimetres, physical);
    } else {
        EXPECT_FALSE(main->physicalSizeMillimetres);
    }
}

TEST(DesktopDisplayEnvironmentTest, MeasuresTextInThePinnedFontAtPointsAsPixels)
{
    const DesktopDisplayEnvironment environment;
    // A CJK ideograph is one em wide in Noto Sans CJK: 38 of them at 20 pt are 760 pt.
    EXPECT_NEAR(environment.textWidth(QString(38, QChar(0x5B57)), 20), 760, 1);
    EXPECT_NEAR(environment.textWidth(QString(38, QChar(0x5B57)), 30), 1140, 1);
    const QString sentence = QStringLiteral("Readable subtitles should follow a comfortable line length");
    const double small = environment.textWidth(sentence, 14);
    const double large = environment.textWidth(sentence, 28);
    EXPECT_GT(small, 200);
    EXPECT_LT(small, 14 * sentence.size());
    // Doubling the point size should double the width, within 2 points of rounding.
    EXPECT_NEAR(large, 2 * small, 2);
    EXPECT_EQ(environment.textWidth(QString(), 20), 0);
}

} // namespace
} // namespace sonvela
