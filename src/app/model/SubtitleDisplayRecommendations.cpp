/*
 * Turns the screen that holds the subtitle panel into a recommended light size, font size and
 * panel width, then applies them at start-up and after screen changes. recommendation picks a size
 * tier from the visible area and the diagonal. It then sizes the panel from the measured width of
 * two reference lines. automaticUpdate passes on only the parts whose automatic flag is stored as
 * true. bootstrap detects new users, turns every automatic flag on for them, and combines the
 * recommendation with stored values clamped to their ranges.
 */
#include "app/model/SubtitleDisplayRecommendations.h"

#include "app/model/AppPreferences.h"
#include "app/model/AuralumePreferences.h"
#include "app/model/SubtitlePanelFrameRecord.h"
#include "core/subtitles/SubtitleDisplayEnvironment.h"
#include "core/base/PreferenceStore.h"

#include <algorithm>
#include <cmath>

namespace sonvela {
namespace {

// Screens smaller than 640 by 480 visible points get the fallback.
constexpr double kSmallestWidth = 640;
constexpr double kSmallestHeight = 480;
// Both dimensions must reach these before any tier above small is possible.
constexpr double kCompactWidth = 1250;
constexpr double kCompactHeight = 740;
constexpr double kLargeWidth = 1800;
constexpr double kLargeHeight = 1000;
constexpr double kSmallDiagonal = 13;
constexpr double kLargeDiagonal = 24;
constexpr double kSmallestMeasuringFont = 14;
constexpr double kLargestMeasuringFont = 30;
// Added to the measured text width before the floor and the cap apply.
constexpr double kWidthMargin = 90;
constexpr double kWidthFloor = 560;
constexpr double kWidthCeiling = 1100;
// The panel may use at most 82% of the screen width, and must leave 40 points free.
constexpr double kWidthShare = 0.82;
constexpr double kWidthInset = 40;

// Equals the small tier with the default 900-point width.
const SubtitleDisplayRecommendation kFallback { AuralumeSize::percent100, 20, 900 };

struct Tier {
    AuralumeSize lightSize;
    double fontSize;
};

constexpr Tier kSmallTier { AuralumeSize::percent100, 20 };
constexpr Tier kMiddleTier { AuralumeSize::percent125, 22 };
constexpr Tier kLargeTier { AuralumeSize::percent150, 24 };

// Examples: 1280×720 is small because its height is under 740. 1440×900 with no diagonal is
// middle. 1920×1080 at 27 inches is large. 1920×1080 at 21 inches is middle.
Tier tierFor(const SubtitleScreenMetrics& metrics)
{
    const double width = metrics.visibleWidth;
    const double height = metrics.visibleHeight;
    if (width < kCompactWidth || height < kCompactHeight)
        return kSmallTier;
    // An unknown diagonal never reaches the large tier.
    if (!metrics.diagonalInches)
        return kMiddleTier;
    const double diagonal = *metrics.diagonalInches;
    if (diagonal < kSmallDiagonal)
        return kSmallTier;
    if (width >= kLargeWidth && height >= kLargeHeight && diagonal >= kLargeDiagonal)
        return kLargeTier;
    return kMiddleTier;
}

QString chineseReference()
{
    // A full line of 38 copies of one CJK character, used to measure a Chinese line.
    return QString(38, QChar(0x5B57)); // 字
}

bool automaticFlag(const PreferenceStore& store, const QString& key)
{
    // A flag with no stored value counts as off.
    return store.boolValue(key).value_or(false);
}

} // namespace

const QString SubtitleDisplayRecommendations::initialized
    = QStringLiteral("Sonvela.displayRecommendation.initialized");
const QString SubtitleDisplayRecommendations::panelFrame = QStringLiteral("Sonvela.subtitlePanelFrame");

SubtitleDisplayRecommendation SubtitleDisplayRecommendations::recommendation(
    const std::optional<SubtitleScreenMetrics>& metrics, std::optional<double> measuredFontSize,
    const SubtitleDisplayEnvironment& environment)
{
    // With no screen metrics, the fallback is returned.
    if (!metrics)
        return kFallback;
    const double width = metrics->visibleWidth;
    const double height = metrics->visibleHeight;
    // A NaN or infinite size would poison the width arithmetic below, so it also gets the
    // fallback.
    if (!std::isfinite(width) || !std::isfinite(height) || width < kSmallestWidth || height < kSmallestHeight)
        return kFallback;

    const Tier tier = tierFor(*metrics);
    // The caller's size is clamped to 14–30, so 40 measures at 30; a missing or NaN size measures
    // at the tier's font size.
    const double measuringSize = measuredFontSize && std::isfinite(*measuredFontSize)
        ? std::clamp(*measuredFontSize, kSmallestMeasuringFont, kLargestMeasuringFont)
        : tier.fontSize;
    // The wider of the Chinese and English reference lines sets the panel width.
    const double text = std::max(textWidth(chineseReference(), measuringSize, environment),
        textWidth(QStringLiteral("Readable subtitles should follow a comfortable line length"), measuringSize,
            environment));
    const double cap = std::min({ kWidthShare * width, width - kWidthInset, kWidthCeiling });
    // On a 1440-wide screen the cap is min(1180.8, 1400, 1100) = 1100, so 700 points of text give
    // 790. On a 640-wide screen the cap is 524.8, which beats the 560 floor and rounds to 525.
    const double panelWidth = std::round(std::min(std::max(text + kWidthMargin, kWidthFloor), cap));
    return { tier.lightSize, tier.fontSize, panelWidth };
}

double SubtitleDisplayRecommendations::textWidth(const QString& text, double fontSize,
    const SubtitleDisplayEnvironment& environment)
{
    // Rounded up so a fractional text width never leaves the panel too narrow.
    return std::ceil(environment.textWidth(text, fontSize));
}

SubtitleAutomaticUpdate SubtitleDisplayRecommendations::automaticUpdate(const PreferenceStore& store,
    const std::optional<SubtitleScreenMetrics>& metrics, double currentFontSize,
    const SubtitleDisplayEnvironment& environment)
{
    const bool fontAutomatic = automaticFlag(store, AppPreferences::fontAutomatic);
    // With automatic font, the width is measured at the tier's size, since that size will replace
    // the current one. Otherwise it is measured at the user's current size.
    const SubtitleDisplayRecommendation recommended = recommendation(metrics,
        fontAutomatic ? std::nullopt : std::optional<double>(currentFontSize), environment);
    const bool widthAutomatic = automaticFlag(store, AppPreferences::widthAutomatic);
    const bool lightAutomatic = automaticFlag(store, AppPreferences::lightAutomatic);

    SubtitleAutomaticUpdate update;
    if (fontAutomatic)
        update.fontSize = recommended.fontSize;
    if (widthAutomatic)
        update.panelWidth = recommended.panelWidth;
    if (lightAutomatic)
        update.lightSize = recommended.lightSize;
    return update;
}

void SubtitleDisplayRecommendations::enableAutomatic(PreferenceStore& store)
{
    store.setBool(AppPreferences::fontAutomatic, true);
    store.setBool(AppPreferences::widthAutomatic, true);
    store.setBool(AppPreferences::lightAutomatic, true);
    store.setBool(initialized, true);
}

std::optional<SubtitleScreen> SubtitleDisplayRecommendations::screenForSavedPanel(const PreferenceStore& store,
    const SubtitleDisplayEnvironment& environment)
{
    // Read as the panel writes it.
    const std::optional<QRectF> frame = SubtitlePanelFrameRecord::read(store);
    // With no saved frame, the main screen is used.
    if (!frame)
        return environment.mainScreen();
    const std::vector<SubtitleScreen> screens = environment.screens();
    const SubtitleScreen* best = nullptr;
    double bestArea = 0;
    for (const SubtitleScreen& screen : screens) {
        const QRectF overlap = screen.frame.intersected(*frame);
        const double area = overlap.isEmpty() ? 0 : overlap.width() * overlap.height();
        // The first screen is always taken, and later ones replace it only with a strictly larger
        // overlap, so ties keep the earlier screen.
        if (best == nullptr || area > bestArea) {
            best = &screen;
            bestArea = area;
        }
    }
    // A saved frame lying off every screen falls back to the main screen.
    if (best == nullptr || bestArea <= 0)
        return environment.mainScreen();
    return *best;
}

bool SubtitleDisplayRecommendations::isConfirmedNewUser(const PreferenceStore& store, bool hasPriorSupportDirectory)
{
    if (hasPriorSupportDirectory)
        return false;
    // Any stored key with the "Sonvela." prefix marks earlier use.
    const QStringList keys = store.keys();
    return std::none_of(keys.begin(), keys.end(),
        [](const QString& key) { return key.startsWith(QLatin1String("Sonvela.")); });
}

SubtitleDisplayStartup SubtitleDisplayRecommendations::bootstrap(PreferenceStore& store,
    bool hasPriorSupportDirectory, const std::optional<SubtitleScreen>& screen,
    const SubtitleDisplayEnvironment& environment)
{
    // This must be checked before enableAutomatic, because that call writes "Sonvela." keys that
    // make later launches count as existing users.
    const bool newUser = isConfirmedNewUser(store, hasPriorSupportDirectory);
    if (newUser) {
        enableAutomatic(store);
        store.setBool(AppPreferences::auralumeEnabled, true);
    }
    const SubtitleDisplayRecommendation recommended
        = recommendation(SubtitleScreenMetrics::of(screen), std::nullopt, environment);
    const double storedFont = store.doubleValue(AppPreferences::subtitleFontSize).value_or(20);
    const bool fontAutomatic = automaticFlag(store, AppPreferences::fontAutomatic);
    const qint64 storedRows = store.integerValue(AppPreferences::subtitleMaxRows).value_or(3);
    // A missing transparency defaults to 45 for new users and 28 otherwise.
    const double storedTransparency
        = store.doubleValue(AppPreferences::subtitleBackgroundTransparency).value_or(newUser ? 45 : 28);
    const AuralumeSize light = automaticFlag(store, AppPreferences::lightAutomatic)
        ? recommended.lightSize
        : AuralumePreferences::size(store);

    SubtitleDisplayStartup startup;
    startup.isNewUser = newUser;
    // Whichever font size is chosen is clamped to 14–30, so a stored 40 starts at 30.
    startup.fontSize = std::clamp(fontAutomatic ? recommended.fontSize : storedFont, 14.0, 30.0);
    // Rows are clamped to 2–4, so a stored 9 starts with 4 rows.
    startup.maxRows = int(std::clamp<qint64>(storedRows, 2, 4));
    startup.backgroundTransparency = std::clamp(storedTransparency, 0.0, 100.0);
    startup.lightSize = light;
    return startup;
}

} // namespace sonvela
