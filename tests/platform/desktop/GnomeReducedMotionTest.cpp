#include "platform/desktop/GnomeReducedMotion.h"

#define QT_NO_KEYWORDS
#include <gio/gio.h>

#include "support/core/EventLoop.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <memory>
#include <vector>

namespace sonvela {
namespace {

// Runs against GSettings' in-memory backend: nothing of the desktop's own settings is read or written.
class GnomeReducedMotionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qputenv("GSETTINGS_BACKEND", "memory"); }
};

TEST_F(GnomeReducedMotionTest, MotionIsReducedExactlyWhileAnimationsAreOff)
{
    GnomeReducedMotion setting;
    if (!setting.available())
        GTEST_SKIP() << "the GNOME interface schema is not installed";
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    for (const bool animations : { false, true, false }) {
        g_settings_set_boolean(settings, "enable-animations", animations);
        EXPECT_EQ(setting.reduceMotion(), !animations);
    }
    g_object_unref(settings);
}

// A change of the key reaches a subscriber through the event loop, once per change, until the
// subscription is destroyed; a subscription may outlive the setting it came from.
TEST_F(GnomeReducedMotionTest, ChangesOfTheKeyAreDeliveredUntilTheSubscriptionGoes)
{
    auto setting = std::make_unique<GnomeReducedMotion>();
    if (!setting->available())
        GTEST_SKIP() << "the GNOME interface schema is not installed";
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    g_settings_set_boolean(settings, "enable-animations", TRUE);
    test::runFor(20);

    std::vector<bool> seen;
    const GnomeReducedMotion* observed = setting.get();
    auto subscription = setting->subscribe([&] { seen.push_back(observed ? observed->reduceMotion() : false); });
    ASSERT_TRUE(subscription);
    g_settings_set_boolean(settings, "enable-animations", FALSE);
    EXPECT_TRUE(test::runUntil([&] { return seen.size() == 1; }, 5000));
    g_settings_set_boolean(settings, "enable-animations", TRUE);
    EXPECT_TRUE(test::runUntil([&] { return seen.size() == 2; }, 5000));
    EXPECT_EQ(seen, (std::vector<bool> { true, false }));

    // Another key of the schema is no change of this one.
    g_settings_set_boolean(settings, "clock-show-seconds", TRUE);
    test::runFor(100);
    EXPECT_EQ(seen.size(), 2u);

    observed = nullptr;
    setting.reset();
    g_settings_set_boolean(settings, "enable-animations", FALSE);
    EXPECT_TRUE(test::runUntil([&] { return seen.size() == 3; }, 5000));
    subscription.reset();
    g_settings_set_boolean(settings, "enable-animations", TRUE);
    test::runFor(100);
    EXPECT_EQ(seen.size(), 3u);
    g_settings_reset(settings, "clock-show-seconds");
    g_object_unref(settings);
}

TEST_F(GnomeReducedMotionTest, FixedAnswersAreKept)
{
    EXPECT_TRUE(ReducedMotionSetting::fixed(true)->reduceMotion());
    EXPECT_FALSE(ReducedMotionSetting::fixed(false)->reduceMotion());
    EXPECT_EQ(ReducedMotionSetting::fixed(true)->subscribe([] {}), nullptr);
}

} // namespace
} // namespace sonvela
