/*
 * Checks that the display text joins version and label with one space, adds no space for an empty
 * label, falls back to a fixed text for an empty version, and that the window title has its prefix
 * without a trailing space.
 */
#include "app/shell/SonvelaVersion.h"

#include <gtest/gtest.h>

namespace sonvela {
namespace {

TEST(SonvelaVersion, DisplayJoinsVersionAndLabel)
{
    EXPECT_EQ(SonvelaVersion::display("1.4", "beta"), QStringLiteral("1.4 beta"));
    EXPECT_EQ(SonvelaVersion::display("1.4", ""), QStringLiteral("1.4"));
    EXPECT_EQ(SonvelaVersion::display("", ""), QStringLiteral("开发版"));
    EXPECT_EQ(SonvelaVersion::display("", "beta"), QStringLiteral("开发版 beta"));
    EXPECT_TRUE(SonvelaVersion::windowTitle().startsWith(QStringLiteral("Quillory ")));
    EXPECT_FALSE(SonvelaVersion::windowTitle().endsWith(QLatin1Char(' ')));
}

} // namespace
} // namespace sonvela
