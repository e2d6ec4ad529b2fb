/*
 * Tests the Auralume data helpers. Modes and sizes are parsed only from their exact raw values and
 * percents. AuralumeInput equality covers every receipt field and the reduced flag. Each mode has
 * a fixed preset sample. The preference readers accept only the stored JSON type and an exact
 * size, both from a store and from a named suite file read afresh. Where a case fails to match,
 * the readers fall back to a switch that is off and a size of percent100.
 */
#include "app/model/AppPreferences.h"
#include "app/model/AuralumeInput.h"
#include "app/model/AuralumePreferences.h"
#include "app/model/AuralumeSample.h"
#include "core/base/PreferenceStore.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

namespace sonvela {
namespace {

// Mode parsing is case sensitive, and a size only parses from 100, 125 or 150. 120 yields nothing.
TEST(AuralumeDataTest, ModesAndSizesReadOnlyTheirExactRawValues)
{
    EXPECT_EQ(fromRawValue<AuralumeMode>(QStringLiteral("recovering")), AuralumeMode::recovering);
    EXPECT_FALSE(fromRawValue<AuralumeMode>(QStringLiteral("Recovering")));
    EXPECT_EQ(auralumeSizeFromPercent(150), AuralumeSize::percent150);
    EXPECT_FALSE(auralumeSizeFromPercent(120));
    QStringList labels;
    for (AuralumeSize size : allAuralumeSizes())
        labels << label(size);
    EXPECT_EQ(labels, (QStringList { "100%", "125%", "150%" }));
}

// Inputs that differ only in the receipt's historical flag, or only in reduced, must compare
// unequal.
TEST(AuralumeDataTest, InputsCompareEveryFieldOfTheReceipt)
{
    const AuralumeReceipt receipt { QStringLiteral("s"), 3, QStringLiteral("你好"), 12.5, false };
    AuralumeReceipt historical = receipt;
    historical.historical = true;
    const AuralumeInput live { AuralumeMode::waiting, 10, QStringLiteral("s"), receipt, false };
    AuralumeInput replayed = live;
    replayed.receipt = historical;
    EXPECT_NE(live, replayed);
    replayed.receipt = receipt;
    EXPECT_EQ(live, replayed);
    replayed.reduced = true;
    EXPECT_NE(live, replayed);
}

// Each row lists one mode's preset values in the field order of AuralumeSample.
TEST(AuralumeDataTest, PresetsHoldTheirModesValues)
{
    struct Row {
        AuralumeMode mode;
        double amp, sat, speed, tintMix, cool, bright, connect, neutral;
        std::array<double, 3> tint;
    };
    const std::vector<Row> rows = {
        { AuralumeMode::idle, 0.07, 0, 0.13, 0, 0, 0.64, 0, 0, { 1, 1, 1 } },
        { AuralumeMode::connecting, 0.8, 1, 0.38, 0, 1, 0.88, 1, 0, { 1, 1, 1 } },
        { AuralumeMode::mute, 0.94, 0, 0.9, 0, 0, 0.85, 0, 1, { 1, 1, 1 } },
        { AuralumeMode::waiting, 0.94, 1, 0.72, 0, 0, 1, 0, 0, { 1, 1, 1 } },
        { AuralumeMode::recovering, 1.065, 1, 0.9, 0, 1, 1, 0, 0, { 1, 1, 1 } },
        { AuralumeMode::stalled, 0.34, 0, 0.2, 1, 0, 0.85, 0, 0, { 1, 0.47, 0.055 } },
        { AuralumeMode::error, 0.12, 0, 0.08, 1, 0, 0.8, 0, 0, { 1, 0.08, 0.13 } },
    };
    // The table must have one row per mode, so a new mode fails here until its row is added.
    ASSERT_EQ(rows.size(), allCases<AuralumeMode>().size());
    for (const Row& row : rows) {
        SCOPED_TRACE(rawValue(row.mode).toStdString());
        AuralumeSample expected;
        expected.amp = row.amp;
        expected.sat = row.sat;
        expected.speed = row.speed;
        expected.tintMix = row.tintMix;
        expected.cool = row.cool;
        expected.bright = row.bright;
        expected.connect = row.connect;
        expected.neutral = row.neutral;
        expected.tint = row.tint;
        // phase 0.9 and logo 1 are the same in every preset.
        expected.phase = 0.9;
        expected.logo = 1;
        EXPECT_EQ(AuralumeSample::preset(row.mode), expected);
    }
}

// Each case fills a fresh store, then reads both the switch and the size from it.
TEST(AuralumeDataTest, PreferenceReadersAcceptOnlyTheStoredTypes)
{
    struct Case {
        const char* what;
        std::function<void(PreferenceStore&)> store;
        bool enabled;
        AuralumeSize size;
    };
    const std::vector<Case> cases = {
        { "nothing stored", [](PreferenceStore&) {}, false, AuralumeSize::percent100 },
        { "switch on, 125", [](PreferenceStore& s) {
             s.setBool(AppPreferences::auralumeEnabled, true);
             s.setInteger(AppPreferences::auralumeSize, 125);
         },
            true, AuralumeSize::percent125 },
        { "150", [](PreferenceStore& s) { s.setInteger(AppPreferences::auralumeSize, 150); }, false, AuralumeSize::percent150 },
        { "size as text, switch as text", [](PreferenceStore& s) {
             s.setString(AppPreferences::auralumeSize, "125");
             s.setString(AppPreferences::auralumeEnabled, "true");
         },
            false, AuralumeSize::percent100 },
        { "130", [](PreferenceStore& s) { s.setInteger(AppPreferences::auralumeSize, 130); }, false, AuralumeSize::percent100 },
        { "175", [](PreferenceStore& s) { s.setInteger(AppPreferences::auralumeSize, 175); }, false, AuralumeSize::percent100 },
        { "0", [](PreferenceStore& s) { s.setInteger(AppPreferences::auralumeSize, 0); }, false, AuralumeSize::percent100 },
        { "125.5", [](PreferenceStore& s) { s.setDouble(AppPreferences::auralumeSize, 125.5); }, false, AuralumeSize::percent100 },
        { "switch off", [](PreferenceStore& s) { s.setBool(AppPreferences::auralumeEnabled, false); }, false, AuralumeSize::percent100 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // A temporary directory per case keeps each store's file separate and removes it
        // afterwards.
        QTemporaryDir directory;
        PreferenceStore store(directory.filePath("p.json"));
        test.store(store);
        EXPECT_EQ(AuralumePreferences::enabled(store), test.enabled);
        EXPECT_EQ(AuralumePreferences::size(store), test.size);
    }
}

TEST(AuralumeDataTest, SuiteReadersReadTheNamedSuite)
{
    const QString suite = QStringLiteral("auralume-data-test");
    const std::shared_ptr<PreferenceStore> store = PreferenceStore::suite(suite);
    ASSERT_TRUE(store);
    store->setBool(AppPreferences::auralumeEnabled, true);
    store->setInteger(AppPreferences::auralumeSize, 150);
    // A fresh read from the file, as a child process would do it.
    const PreferenceStore reread(PreferenceStore::suiteFilePath(suite));
    EXPECT_EQ(AuralumePreferences::size(reread), AuralumeSize::percent150);
    EXPECT_EQ(AuralumePreferences::enabledInSuite(suite), true);
    EXPECT_EQ(AuralumePreferences::sizeInSuite(suite), AuralumeSize::percent150);
    // Once the suite is removed, both suite readers return their defaults.
    EXPECT_TRUE(PreferenceStore::removeSuite(suite));
    EXPECT_EQ(AuralumePreferences::enabledInSuite(suite), false);
    EXPECT_EQ(AuralumePreferences::sizeInSuite(suite), AuralumeSize::percent100);
    // A name that climbs out with "../" and an empty name must both read as false.
    EXPECT_FALSE(AuralumePreferences::enabledInSuite(QStringLiteral("../escape")));
    EXPECT_FALSE(AuralumePreferences::sizeInSuite(QString()));
}

} // namespace
} // namespace sonvela
