/*
 * Checks that shortestDecimal prints the shortest text that reads back as the same double, with
 * ".0" added to whole numbers, zero and negatives included.
 */
#include "validation/status/DecimalText.h"

#include <gtest/gtest.h>

namespace sonvela {
namespace {

TEST(DecimalText, ShortestRoundTripWithAPointZeroForWholeNumbers)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        { 24, "24.0" },
        { 403, "403.0" },
        { -1, "-1.0" },
        { 0, "0.0" },
        { 1, "1.0" },
        { 0.5, "0.5" },
        { 10.0 / 255, "0.0392156862745098" },
        { 0.1 + 0.2, "0.30000000000000004" },
    };
    // The 0.1 + 0.2 case shows that all seventeen digits stay whenever fewer would read back as a
    // different double.
    for (const auto& c : cases)
        EXPECT_EQ(shortestDecimal(c.value), QString::fromLatin1(c.text)) << c.text;
}

} // namespace
} // namespace sonvela
