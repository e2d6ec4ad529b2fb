#include "ui/overlay/SubtitleCrystalFace.h"
#include "ui/overlay/SubtitleStatusHalo.h"
#include "ui/statusmotion/SubtitleRingMotion.h"

#include "support/core/EventLoop.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

namespace sonvela {
namespace {

using State = TranslationActivityState;
const QColor kBackground(128, 128, 128);

// The face of `sample` at magnification 5 (one design unit per pixel) over the grey background.
QImage face(const SubtitleRingSample& sample)
{
    QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(kBackground);
    QPainter painter(&image);
    SubtitleCrystalFace::paint(painter, sample, 5);
    return image;
}

// The pixel on the ring's centre line at `degrees` (from +x towards +y, clockwise on screen).
QColor onRing(const QImage& image, double degrees)
{
    const double radians = degrees * M_PI / 180;
    return image.pixelColor(int(std::lround(60 + 27.2 * std::cos(radians))), int(std::lround(60 + 27.2 * std::sin(radians))));
}

int distance(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// How close a probe is to the state's colour: the arc blends the colour at 0.76 to 0.94 over the grey.
bool arcColoured(QColor probe, const std::array<double, 3>& rgb)
{
    for (int i = 0; i < 3; ++i) {
        const double c = rgb[size_t(i)] * 255;
        const int value = i == 0 ? probe.red() : (i == 1 ? probe.green() : probe.blue());
        const double low = std::min(c, 0.74 * c + 0.26 * 128) - 3;
        const double high = std::max(c, 0.74 * c + 0.26 * 128) + 3;
        if (value < low || value > high)
            return false;
    }
    return true;
}

class SubtitleStatusRingTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (HasFailure()) {
            for (const auto& [name, image] : pictures) {
                const QString path = QStringLiteral("ring-%1.png").arg(name);
                image.save(path);
                std::cerr << "screenshot saved: " << path.toStdString() << "\n";
            }
        }
    }

    std::vector<std::pair<QString, QImage>> pictures;
};

TEST_F(SubtitleStatusRingTest, TileAndArcPerState)
{
    struct Case {
        State state;
        // Angles from the phase, in degrees, that the arc covers and that it leaves to the track.
        std::vector<double> covered;
        std::vector<double> track;
    };
    // Arcs of 62 units span about 130.6°, of 29 units 61.1°; the restricted second arc (20 units, 42.1°)
    // starts 183.26° after the first.
    const Case cases[] = {
        {State::idle, {0, 90, 180, 270}, {}},
        {State::receiving, {0, 120, 240}, {}},
        {State::stalled, {45, 200}, {}},
        {State::failed, {10, 300}, {}},
        {State::connecting, {10, 65, 120}, {180, 260, 330}},
        {State::waiting, {10, 65, 120}, {180, 260, 330}},
        {State::paused, {10, 65, 120}, {180, 260, 330}},
        {State::restricted, {8, 30, 52, 190, 204, 218}, {100, 150, 260, 320}},
    };
    for (const Case& c : cases) {
        SubtitleRingMotion motion(c.state, 17);
        const SubtitleRingSample sample = motion.sample();
        const QImage image = face(sample);
        pictures.emplace_back(QStringLiteral("state-%1").arg(int(c.state)), image);
        SCOPED_TRACE(int(c.state));
        for (double angle : c.covered) {
            const QColor probe = onRing(image, 17 + angle);
            EXPECT_TRUE(arcColoured(probe, sample.rgb)) << "arc at " << angle << "°: " << probe.red() << ","
                                                        << probe.green() << "," << probe.blue();
        }
        for (double angle : c.track) {
            // The faint dark track: a little darker than the grey, not coloured.
            const QColor probe = onRing(image, 17 + angle);
            EXPECT_LT(probe.red(), 128) << "track at " << angle;
            EXPECT_GT(probe.red(), 95) << "track at " << angle;
            EXPECT_LE(distance(probe, QColor(probe.red(), probe.red(), probe.red())), 12) << "track at " << angle;
        }
        // The tile is nearly clear: the centre and the space between ring and rim show the background.
        EXPECT_LE(distance(image.pixelColor(60, 60), kBackground), 3);
        EXPECT_LE(distance(image.pixelColor(60, 22), kBackground), 4);
        // The rim darkens the edge of the square a little; outside the tile stays clear.
        EXPECT_LT(image.pixelColor(60, 112).red(), 126);
        EXPECT_LE(distance(image.pixelColor(2, 2), kBackground), 1);
        // The shadow sits under the tile's bottom edge.
        EXPECT_LT(image.pixelColor(60, 115).red(), 127);
    }
}

TEST_F(SubtitleStatusRingTest, ZeroLengthDrawsOnlyTileAndTrack)
{
    SubtitleRingSample sample = SubtitleRingMotion(State::failed, 0).sample();
    sample.length = 0;
    const QImage image = face(sample);
    pictures.emplace_back(QStringLiteral("empty"), image);
    for (double angle : {0.0, 90.0, 200.0}) {
        const QColor probe = onRing(image, angle);
        EXPECT_LE(distance(probe, QColor(probe.red(), probe.red(), probe.red())), 12) << angle;
        EXPECT_LT(probe.red(), 128);
    }
}

TEST_F(SubtitleStatusRingTest, TextsPerState)
{
    struct Case {
        State state;
        QString label;
        QString tip;
    };
    const Case cases[] = {
        {State::idle, QStringLiteral("未开始或已停止"), QStringLiteral("未开始或已停止")},
        {State::connecting, QStringLiteral("正在连接或等待服务响应"), QStringLiteral("正在连接或等待服务响应")},
        {State::waiting, QStringLiteral("等待字幕更新"), QStringLiteral("等待字幕")},
        {State::receiving, QStringLiteral("字幕正在更新"), QStringLiteral("字幕正在更新")},
        {State::paused, QStringLiteral("静音暂停；有声音自动继续"), QStringLiteral("静音暂停；有声音自动继续")},
        {State::stalled, QStringLiteral("有人声，但翻译结果暂未更新"), QStringLiteral("有人声，但翻译结果暂未更新")},
        {State::restricted, QStringLiteral("当前片段受限；正在恢复"), QStringLiteral("当前片段受限；正在恢复")},
        {State::failed, QStringLiteral("翻译已停止；请查看主窗口"), QStringLiteral("翻译已停止；请查看主窗口")},
    };
    SubtitleStatusHalo halo;
    for (const Case& c : cases) {
        halo.setState(c.state);
        EXPECT_EQ(halo.accessibleName(), QStringLiteral("Quillory：") + c.label);
        EXPECT_EQ(halo.toolTip(), c.tip);
    }
}

TEST_F(SubtitleStatusRingTest, AnimatesOnlyWhileUnsettledOrOrbiting)
{
    double now = 10;
    QWidget window;
    window.resize(60, 60);
    auto* halo = new SubtitleStatusHalo(&window, [&now] { return now; });
    window.show();
    test::runUntil([&] { return halo->animator().last().has_value(); }, 3000);
    ASSERT_TRUE(halo->animator().last().has_value()) << "the ring was never drawn";
    // Idle at rest: nothing is scheduled.
    EXPECT_FALSE(halo->isAnimating());

    // Connecting orbits: the timer runs and every frame steps by the uptime.
    halo->setState(State::connecting);
    test::runUntil([&] { return halo->isAnimating(); }, 3000);
    EXPECT_TRUE(halo->isAnimating());
    for (int i = 0; i < 10; ++i) {
        now += 0.5;
        test::runFor(40);
    }
    EXPECT_GT(halo->animator().motion().phase, 17 + 100);
    EXPECT_TRUE(halo->isAnimating());

    // Back to idle: it runs until the springs settle, then stops.
    halo->setState(State::idle);
    for (int i = 0; i < 20 && halo->isAnimating(); ++i) {
        now += 0.5;
        test::runFor(40);
    }
    EXPECT_FALSE(halo->isAnimating());
    EXPECT_TRUE(halo->animator().motion().settled());

    // Reduced motion: a state change is drawn once at its targets, and nothing is scheduled.
    halo->setReduceMotion(true);
    halo->setState(State::restricted);
    test::runFor(100);
    EXPECT_FALSE(halo->isAnimating());
    EXPECT_EQ(halo->animator().motion().sample().length, 29);
}

} // namespace
} // namespace sonvela
