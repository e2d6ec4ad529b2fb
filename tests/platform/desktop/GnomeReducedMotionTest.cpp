#include "platform/desktop/GnomeReducedMotion.h"

#define QT_NO_KEYWORDS
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <QByteArray>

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

TEST_F(GnomeReducedMotionTest, FixedAnswersAreKept)
{
    EXPECT_TRUE(ReducedMotionSetting::fixed(true)->reduceMotion());
    EXPECT_FALSE(ReducedMotionSetting::fixed(false)->reduceMotion());
}

} // namespace
} // namespace sonvela
