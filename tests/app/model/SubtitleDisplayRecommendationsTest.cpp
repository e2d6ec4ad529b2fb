/*
 * Tests the subtitle display recommendations: a size tier chosen from the usable workspace and the
 * physical diagonal sets the light size and the font size, and the panel width comes from measured
 * text widths plus a margin, held between a floor and a cap. Other cases cover which physical
 * diagonals are kept, automatic updates gated by boolean flags in a PreferenceStore, the choice of
 * screen for a saved panel frame, the detection of a new user and the startup values bootstrap
 * returns and writes. FixedDisplayEnvironment supplies the attached screens and a replaceable
 * text-measuring callback, so widths are fixed numbers rather than real font metrics.
 */
#include "app/model/AppPreferences.h"
#include "app/model/SubtitleDisplayRecommendations.h"
#include "core/base/PreferenceStore.h"
#include "support/display/FixedDisplayEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <limits>

namespace sonvela {
namespace {

using test::FixedDisplayEnvironment;

// Builds metrics from a workspace size and an optional diagonal in inches; the third field is
// always 2 in these tests.
SubtitleScreenMetrics metrics(double width, double height, std::optional<double> diagonal)
{
    return { width, height, 2, diagonal };
}

// Each test gets a store backed by a file in its own temporary directory, so keys() starts empty.
// The directory is declared first because members are initialised in order, and the store's path
// is taken from it.
class StoreTest : public ::testing::Test {
protected:
    QTemporaryDir directory;
    std::shared_ptr<PreferenceStore> store = std::make_shared<PreferenceStore>(directory.filePath("p.json"));
    FixedDisplayEnvironment environment;
};

// The cases mark out the tier boundaries: 1200 wide or 739 high is compact at any diagonal, and a
// 1055-high workspace is large at 24 inches but only 125 at 15 inches. The same 1440 by 875
// workspace drops from 125 to 100 between 13.3 and 12 inches. 12.9 inches gives 100 even on a
// large workspace, a missing diagonal gives the middle tier, and 999 high falls short of the large
// tier at 24 inches.
TEST(SubtitleDisplayRecommendationsTest, TierFollowsWorkspaceAndDiagonal)
{
    struct Case {
        const char* what;
        std::optional<SubtitleScreenMetrics> metrics;
        AuralumeSize light;
        double font;
    };
    const std::vector<Case> cases = {
        { "13.3-inch laptop", metrics(1440, 875, 13.3), AuralumeSize::percent125, 22 },
        { "same workspace at 12 inches", metrics(1440, 875, 12), AuralumeSize::percent100, 20 },
        { "compact, whatever the diagonal", metrics(1200, 800, 27), AuralumeSize::percent100, 20 },
        { "compact by height", metrics(1600, 739, 27), AuralumeSize::percent100, 20 },
        { "27-inch 4K", metrics(2560, 1415, 27), AuralumeSize::percent150, 24 },
        { "large workspace on 15 inches", metrics(2560, 1415, 15), AuralumeSize::percent125, 22 },
        { "large workspace on 24 inches", metrics(1920, 1055, 24), AuralumeSize::percent150, 24 },
        { "projector without a physical size", metrics(2560, 1415, std::nullopt), AuralumeSize::percent125, 22 },
        { "large workspace at 12.9 inches", metrics(1920, 1055, 12.9), AuralumeSize::percent100, 20 },
        { "ultrawide 34 inches", metrics(3440, 1415, 34), AuralumeSize::percent150, 24 },
        { "24-inch below the large height", metrics(1920, 999, 24), AuralumeSize::percent125, 22 },
    };
    FixedDisplayEnvironment environment;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const SubtitleDisplayRecommendation result
            = SubtitleDisplayRecommendations::recommendation(test.metrics, std::nullopt, environment);
        EXPECT_EQ(result.lightSize, test.light);
        EXPECT_EQ(result.fontSize, test.font);
    }
}

// A missing screen, a workspace 600 wide or 479 high, or a NaN or infinite width all give the
// fixed fallback of light 100, font 20 and width 900. The measured size of 24 passed in is
// ignored, and the text is never measured.
TEST(SubtitleDisplayRecommendationsTest, UnusableScreensGetTheFallbackUnmeasured)
{
    FixedDisplayEnvironment environment;
    int measured = 0;
    // Counts measuring calls; the count must stay at zero because the fallback is returned before
    // any text is measured.
    environment.measure = [&measured](const QString&, double) {
        ++measured;
        return 100.0;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const std::optional<SubtitleScreenMetrics>& screen :
        { std::optional<SubtitleScreenMetrics>(), std::optional(metrics(600, 1000, 27)),
            std::optional(metrics(1000, 479, 27)), std::optional(metrics(nan, 1000, 27)),
            std::optional(metrics(std::numeric_limits<double>::infinity(), 1000, 27)) }) {
        const SubtitleDisplayRecommendation result
            = SubtitleDisplayRecommendations::recommendation(screen, 24, environment);
        EXPECT_EQ(result, (SubtitleDisplayRecommendation { AuralumeSize::percent100, 20, 900 }));
    }
    EXPECT_EQ(measured, 0);
}

// The cases follow a margin of 90 added to the wider text. 700 + 90 = 790 lies under a cap of
// 1100. 1200 + 90 exceeds the cap of 1049.6 for a 1280-wide workspace, which rounds to 1050. 300 +
// 90 = 390 is raised to the 560 floor. At 680 wide the cap of 557.6 rounds to 558, and the cap
// wins over the floor.
TEST(SubtitleDisplayRecommendationsTest, WidthIsTheWiderTextPlusMarginBetweenFloorAndCap)
{
    struct Case {
        double textWidth;
        double workspaceWidth;
        double expected;
    };
    const std::vector<Case> cases = {
        { 700, 1440, 790 }, // cap min(1180.8, 1400, 1100)
        { 1200, 1280, 1050 }, // cap 1049.6, rounded
        { 300, 1440, 560 }, // floor
        { 300, 680, 558 }, // cap 557.6 below the floor
        { 699.2, 1440, 790 }, // the text width is rounded up before the margin
        { 2000, 3440, 1100 }, // ceiling
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.textWidth);
        FixedDisplayEnvironment environment;
        // Only the English sentence gets the case's width; the other text measures 10, so the
        // English width alone decides the result.
        environment.measure = [&test](const QString& text, double) {
            // The English sentence is the wider text here; the 38 characters are measured too.
            return text.startsWith(QLatin1String("Readable")) ? test.textWidth : 10.0;
        };
        const double height = test.workspaceWidth < 1250 ? 600 : 900;
        const SubtitleDisplayRecommendation result
            = SubtitleDisplayRecommendations::recommendation(metrics(test.workspaceWidth, height, 14), std::nullopt, environment);
        EXPECT_EQ(result.panelWidth, test.expected);
    }
}

// At 1440 by 875 and 13.3 inches the tier font stays 22 whatever size is passed in. The measured
// size changes only the size used for measuring: 40 becomes 30, 10 becomes 14, 25 stays 25, and
// NaN or no value fall back to 22. Example: at 30 the width is 30 × 30 + 90 = 990, and at 14 it is
// 14 × 30 + 90 = 510, raised to the 560 floor.
TEST(SubtitleDisplayRecommendationsTest, MeasuredFontSizeOnlyChangesTheWidth)
{
    FixedDisplayEnvironment environment;
    QList<double> sizes;
    QStringList texts;
    environment.measure = [&](const QString& text, double fontSize) {
        sizes << fontSize;
        texts << text;
        return 30 * fontSize;
    };
    struct Case {
        std::optional<double> measured;
        double measuringSize;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& test : std::vector<Case> { { 40, 30 }, { 10, 14 }, { nan, 22 }, { 25, 25 }, { std::nullopt, 22 } }) {
        sizes.clear();
        texts.clear();
        const SubtitleDisplayRecommendation result
            = SubtitleDisplayRecommendations::recommendation(metrics(1440, 875, 13.3), test.measured, environment);
        EXPECT_EQ(result.fontSize, 22);
        // There are exactly two measuring calls per recommendation, one for each text, both at the
        // same size.
        EXPECT_EQ(sizes, (QList<double> { test.measuringSize, test.measuringSize }));
        EXPECT_EQ(result.panelWidth, std::max(30 * test.measuringSize + 90, 560.0));
    }
    // The texts are cleared in every pass, so these come from the last case; sorting makes the
    // check independent of the order in which they were measured.
    texts.sort();
    EXPECT_EQ(texts,
        (QStringList { QStringLiteral("Readable subtitles should follow a comfortable line length"), QString(38, QChar(0x5B57)) }));
}

// A diagonal is kept only when the physical size looks like a real monitor. The 27-inch 4K panel
// is kept as hypot(width, height) in millimetres divided by 25.4. Dropped: about 55 inches, a
// 24-inch panel whose 1280 by 720 pixels give only about 61 pixels per inch, a 9-inch panel, a 10
// by 5 millimetre report and no physical size at all.
TEST(SubtitleDisplayRecommendationsTest, DiagonalIsKeptOnlyWhenPlausible)
{
    struct Case {
        const char* what;
        std::optional<QSizeF> millimetres;
        QSize pixels;
        std::optional<double> diagonal;
    };
    const std::vector<Case> cases = {
        { "27-inch 4K", QSizeF(597.6, 336.15), QSize(3840, 2160), std::hypot(597.6, 336.15) / 25.4 },
        { "55-inch television", QSizeF(1209.6, 680.4), QSize(3840, 2160), std::nullopt },
        { "60 pixels per inch", QSizeF(531.3, 298.9), QSize(1280, 720), std::nullopt },
        { "no physical size", std::nullopt, QSize(1920, 1080), std::nullopt },
        { "9-inch panel", QSizeF(199.2, 112.1), QSize(1920, 1080), std::nullopt },
        { "tiny reported size", QSizeF(10, 5), QSize(1920, 1080), std::nullopt },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        SubtitleScreen screen = FixedDisplayEnvironment::screen(1920, 1055);
        screen.physicalSizeMillimetres = test.millimetres;
        // Only the pixel size changes here, so visibleWidth still comes from the 1920-wide visible
        // area the screen was built with.
        screen.pixelSize = test.pixels;
        const std::optional<SubtitleScreenMetrics> result = SubtitleScreenMetrics::of(screen);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->visibleWidth, 1920);
        ASSERT_EQ(result->diagonalInches.has_value(), test.diagonal.has_value());
        if (test.diagonal) {
            EXPECT_DOUBLE_EQ(*result->diagonalInches, *test.diagonal);
        }
    }
    // No screen gives no metrics at all, rather than metrics without a diagonal.
    EXPECT_FALSE(SubtitleScreenMetrics::of(std::nullopt));
}

// With no flags set, every field of the update is empty. With only the width flag on, the width is
// measured at the current 18: 30 × 18 + 90 = 630. With the font flag on as well, it is measured at
// the recommended 24 instead, giving 810, and the light flag adds the large tier's 150.
TEST_F(StoreTest, AutomaticUpdateHoldsWhatTheFlagsAllow)
{
    environment.measure = [](const QString&, double fontSize) { return 30 * fontSize; };
    const auto screen = metrics(2560, 1415, 27);
    EXPECT_EQ(SubtitleDisplayRecommendations::automaticUpdate(*store, screen, 18, environment), SubtitleAutomaticUpdate {});

    // Width alone, measured at the current size while the font flag is off.
    store->setBool(AppPreferences::widthAutomatic, true);
    EXPECT_EQ(SubtitleDisplayRecommendations::automaticUpdate(*store, screen, 18, environment),
        (SubtitleAutomaticUpdate { std::nullopt, 630.0, std::nullopt }));

    // With the font flag on the width is measured at the recommended 24 pt.
    store->setBool(AppPreferences::fontAutomatic, true);
    store->setBool(AppPreferences::lightAutomatic, true);
    EXPECT_EQ(SubtitleDisplayRecommendations::automaticUpdate(*store, screen, 18, environment),
        (SubtitleAutomaticUpdate { 24.0, 810.0, AuralumeSize::percent150 }));

    // A flag stored as text is off.
    store->setString(AppPreferences::lightAutomatic, QStringLiteral("true"));
    // Only a stored JSON boolean counts as on; the string "true" leaves the light field empty.
    EXPECT_FALSE(SubtitleDisplayRecommendations::automaticUpdate(*store, screen, 18, environment).lightSize);
}

TEST_F(StoreTest, EnableAutomaticWritesTheThreeFlagsAndTheMarker)
{
    SubtitleDisplayRecommendations::enableAutomatic(*store);
    // Exactly four keys are written: the three flags and the initialised marker.
    EXPECT_EQ(store->keys().size(), 4);
    for (const QString& key : { AppPreferences::fontAutomatic, AppPreferences::widthAutomatic,
             AppPreferences::lightAutomatic, SubtitleDisplayRecommendations::initialized })
        EXPECT_EQ(store->boolValue(key), true) << key.toStdString();
}

// The saved frame from x 1300 to 2200 overlaps the left screen by 140 and the right one by 760, so
// the right screen wins. In the tie case, x 1040 to 1840 overlaps each screen by 400, and the
// first attached screen is kept. Every unreadable or off-screen frame falls back to the first
// attached screen.
TEST_F(StoreTest, SavedPanelLiesOnTheScreenWithTheLargestOverlap)
{
    const SubtitleScreen left = FixedDisplayEnvironment::screen(1440, 900, 13.3);
    const SubtitleScreen right = FixedDisplayEnvironment::screen(2560, 1440, 27, QPointF(1440, 0));
    environment.attached = { left, right };

    // No frame, a malformed one, one off every screen: the main screen.
    EXPECT_EQ(SubtitleDisplayRecommendations::screenForSavedPanel(*store, environment), left);
    QJsonObject frame { { "x", 1300 }, { "y", 100 }, { "width", 900 }, { "height", 120 } };
    struct Case {
        const char* what;
        QJsonValue stored;
        SubtitleScreen expected;
    };
    QJsonObject noHeight = frame;
    noHeight.remove("height");
    QJsonObject textWidth = frame;
    textWidth["width"] = "900";
    QJsonObject zeroWidth = frame;
    zeroWidth["width"] = 0;
    QJsonObject offScreen = frame;
    offScreen["x"] = 9000;
    QJsonObject onLeft = frame;
    onLeft["x"] = 100;
    QJsonObject tie { { "x", 1040 }, { "y", 0 }, { "width", 800 }, { "height", 100 } };
    const std::vector<Case> cases = {
        { "mostly on the right", frame, right },
        { "mostly on the left", onLeft, left },
        { "equal overlap keeps the first", tie, left },
        { "no height", noHeight, left },
        { "width as text", textWidth, left },
        { "zero width", zeroWidth, left },
        { "off every screen", offScreen, left },
        { "not an object", QJsonValue(3), left },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Each case writes raw JSON to a new file and reads it back with a new store, so malformed
        // values such as a text width or a bare number arrive exactly as stored.
        QTemporaryDir scratch;
        QFile file(scratch.filePath("p.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject { { SubtitleDisplayRecommendations::panelFrame, test.stored } }).toJson());
        file.close();
        const PreferenceStore saved(file.fileName());
        EXPECT_EQ(SubtitleDisplayRecommendations::screenForSavedPanel(saved, environment), test.expected);
    }

    // With no screens attached there is nothing to fall back to, so the result is empty.
    environment.attached.clear();
    EXPECT_FALSE(SubtitleDisplayRecommendations::screenForSavedPanel(*store, environment));
}

// A support folder rules out a new user. An unrelated key does not, but any app preference key
// such as auralumeEnabled does, even when its value is false.
TEST_F(StoreTest, NewUserHasNeitherSupportFolderNorAnyStoredKey)
{
    EXPECT_TRUE(SubtitleDisplayRecommendations::isConfirmedNewUser(*store, false));
    EXPECT_FALSE(SubtitleDisplayRecommendations::isConfirmedNewUser(*store, true));
    store->setBool(QStringLiteral("Other.key"), true);
    EXPECT_TRUE(SubtitleDisplayRecommendations::isConfirmedNewUser(*store, false));
    store->setBool(AppPreferences::auralumeEnabled, false);
    EXPECT_FALSE(SubtitleDisplayRecommendations::isConfirmedNewUser(*store, false));
}

// A new user on a compact screen gets startup values of font 20, rows 3, transparency 45 and light
// 100. Bootstrap also writes the three flags, the marker and auralumeEnabled, all true, and
// nothing else.
TEST_F(StoreTest, BootstrapForANewUserSwitchesRecommendationsAndLightOn)
{
    const SubtitleDisplayStartup compact = SubtitleDisplayRecommendations::bootstrap(*store, false,
        FixedDisplayEnvironment::screen(1200, 800, 13.3), environment);
    EXPECT_EQ(compact, (SubtitleDisplayStartup { true, 20, 3, 45, AuralumeSize::percent100 }));
    for (const QString& key : { AppPreferences::fontAutomatic, AppPreferences::widthAutomatic,
             AppPreferences::lightAutomatic, SubtitleDisplayRecommendations::initialized,
             AppPreferences::auralumeEnabled })
        EXPECT_EQ(store->boolValue(key), true) << key.toStdString();
    EXPECT_EQ(store->keys().size(), 5);
}

// The large tier only changes the font to 24 and the light to 150; rows and transparency match the
// compact case.
TEST_F(StoreTest, BootstrapForANewUserOnALargeScreenTakesItsTier)
{
    const SubtitleDisplayStartup large = SubtitleDisplayRecommendations::bootstrap(*store, false,
        FixedDisplayEnvironment::screen(2560, 1415, 27), environment);
    EXPECT_EQ(large, (SubtitleDisplayStartup { true, 24, 3, 45, AuralumeSize::percent150 }));
}

// Clamping shown by the cases: rows stay between 2 and 4, transparency is at least 0, and a font
// of 40 is capped at 30. A value stored as text falls back to the default. With no flags set, a
// returning user's stored font and light are kept even on a large-tier screen, and the default
// transparency is 28 rather than the new user's 45.
TEST_F(StoreTest, BootstrapForAReturningUserKeepsStoredValuesClamped)
{
    const SubtitleScreen screen = FixedDisplayEnvironment::screen(2560, 1415, 27);
    store->setDouble(AppPreferences::subtitleFontSize, 16);
    EXPECT_EQ(SubtitleDisplayRecommendations::bootstrap(*store, false, screen, environment),
        (SubtitleDisplayStartup { false, 16, 3, 28, AuralumeSize::percent100 }));
    // A returning user's store is only read; no key is added.
    EXPECT_EQ(store->keys(), QStringList { AppPreferences::subtitleFontSize });

    struct Case {
        const char* what;
        std::function<void(PreferenceStore&)> store;
        SubtitleDisplayStartup expected;
    };
    const std::vector<Case> cases = {
        { "rows 7", [](PreferenceStore& s) { s.setInteger(AppPreferences::subtitleMaxRows, 7); },
            { false, 20, 4, 28, AuralumeSize::percent100 } },
        { "rows 1", [](PreferenceStore& s) { s.setInteger(AppPreferences::subtitleMaxRows, 1); },
            { false, 20, 2, 28, AuralumeSize::percent100 } },
        { "rows as text", [](PreferenceStore& s) { s.setString(AppPreferences::subtitleMaxRows, "4"); },
            { false, 20, 3, 28, AuralumeSize::percent100 } },
        { "transparency -5", [](PreferenceStore& s) { s.setDouble(AppPreferences::subtitleBackgroundTransparency, -5); },
            { false, 20, 3, 0, AuralumeSize::percent100 } },
        { "font 40, flag off", [](PreferenceStore& s) { s.setDouble(AppPreferences::subtitleFontSize, 40); },
            { false, 30, 3, 28, AuralumeSize::percent100 } },
        { "font as text", [](PreferenceStore& s) { s.setString(AppPreferences::subtitleFontSize, "16"); },
            { false, 20, 3, 28, AuralumeSize::percent100 } },
        { "font flag on", [](PreferenceStore& s) {
             s.setDouble(AppPreferences::subtitleFontSize, 16);
             // With the font flag on, the recommended 24 replaces the stored 16.
             s.setBool(AppPreferences::fontAutomatic, true);
         },
            { false, 24, 3, 28, AuralumeSize::percent100 } },
        { "stored light 125, flag off", [](PreferenceStore& s) { s.setInteger(AppPreferences::auralumeSize, 125); },
            { false, 20, 3, 28, AuralumeSize::percent125 } },
        { "light flag on", [](PreferenceStore& s) {
             s.setInteger(AppPreferences::auralumeSize, 125);
             // With the light flag on, the screen's tier of 150 replaces the stored 125.
             s.setBool(AppPreferences::lightAutomatic, true);
         },
            { false, 20, 3, 28, AuralumeSize::percent150 } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        QTemporaryDir scratch;
        PreferenceStore returning(scratch.filePath("p.json"));
        test.store(returning);
        const QStringList before = returning.keys();
        EXPECT_EQ(SubtitleDisplayRecommendations::bootstrap(returning, false, screen, environment), test.expected);
        // The key list is compared with the one before the call to show that bootstrap writes
        // nothing for a returning user.
        EXPECT_EQ(returning.keys(), before);
    }
}

// A support folder alone makes the user a returning one even with an empty store, and with no
// screen bootstrap returns the defaults and writes nothing.
TEST_F(StoreTest, BootstrapWithOnlyASupportFolderIsAReturningUser)
{
    EXPECT_EQ(SubtitleDisplayRecommendations::bootstrap(*store, true, std::nullopt, environment),
        (SubtitleDisplayStartup { false, 20, 3, 28, AuralumeSize::percent100 }));
    EXPECT_TRUE(store->keys().isEmpty());
}

} // namespace
} // namespace sonvela
