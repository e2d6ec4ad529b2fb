/*
 * Checks that a RawValueTable built from a brace list and one projected from a row array through
 * two member pointers act the same: both list cases in declared order, map each case to its raw
 * string and back, and reject any text that is not an exact raw value.
 */
#include "core/base/RawValueTable.h"

#include <gtest/gtest.h>

#include <array>

using namespace sonvela;

namespace {

enum class Shade { light, dark, automatic };

struct ShadeRow {
    Shade shade;
    const char* rawValue;
    const char* label;
};

const std::array<ShadeRow, 3> kShadeRows = { {
    { Shade::light, "light", "浅色" },
    { Shade::dark, "dark", "深色" },
    { Shade::automatic, "自动", "跟随系统" },
} };

} // namespace

TEST(RawValueTableTest, LooksUpBothWaysAndListsCasesInDeclaredOrder)
{
    const RawValueTable<Shade> listed { { Shade::light, "light" }, { Shade::dark, "dark" }, { Shade::automatic, "自动" } };
    // The projection reads only the shade and rawValue members, so the label column never becomes
    // a raw value, and looking up the label text fails below.
    const RawValueTable<Shade> projected(kShadeRows, &ShadeRow::shade, &ShadeRow::rawValue);
    for (const RawValueTable<Shade>* table : { &listed, &projected }) {
        EXPECT_EQ(table->allCases(), (std::vector<Shade> { Shade::light, Shade::dark, Shade::automatic }));
        EXPECT_EQ(table->rawValue(Shade::automatic), QStringLiteral("自动"));
        for (Shade shade : table->allCases())
            EXPECT_EQ(table->fromRawValue(table->rawValue(shade)), shade);
        // Exact and case-sensitive: no trimming, no folding, no partial match.
        for (const char* text : { "Light", "light ", "", "dar", "跟随系统" })
            EXPECT_FALSE(table->fromRawValue(QString::fromUtf8(text)).has_value()) << text;
    }
}
