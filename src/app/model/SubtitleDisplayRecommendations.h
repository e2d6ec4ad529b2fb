#pragma once

#include "app/model/SubtitleAutomaticUpdate.h"
#include "app/model/SubtitleDisplayRecommendation.h"
#include "app/model/SubtitleDisplayStartup.h"
#include "core/subtitles/SubtitleScreen.h"
#include "app/model/SubtitleScreenMetrics.h"

#include <QString>
#include <optional>

namespace sonvela {

class PreferenceStore;
class SubtitleDisplayEnvironment;

// Derives the subtitle font size, panel width and light-effect size that suit a screen, keeps one
// automatic flag per recommendation in the preferences (while a flag is on the setting follows the
// screen) and decides the display preferences a normal start begins with. Stateless; main thread.
class SubtitleDisplayRecommendations {
public:
    static const QString initialized; // "Sonvela.displayRecommendation.initialized", written only
    static const QString panelFrame; // "Sonvela.subtitlePanelFrame": an object of "x", "y", "width", "height"

    // The recommendation for a screen. `measuredFontSize` (clamped to 14…30) only changes the width;
    // the returned font size is always the screen's tier's.
    static SubtitleDisplayRecommendation recommendation(const std::optional<SubtitleScreenMetrics>& metrics,
        std::optional<double> measuredFontSize, const SubtitleDisplayEnvironment& environment);

    // The recommendations whose automatic flags are on. Reads only.
    static SubtitleAutomaticUpdate automaticUpdate(const PreferenceStore& store,
        const std::optional<SubtitleScreenMetrics>& metrics, double currentFontSize,
        const SubtitleDisplayEnvironment& environment);

    // Switches the three automatic flags on and writes the initialised marker.
    static void enableAutomatic(PreferenceStore& store);

    // The screen holding the largest part of the saved panel frame; the main screen when no usable
    // frame is saved or it lies on no screen; nothing only when no screen is attached.
    static std::optional<SubtitleScreen> screenForSavedPanel(const PreferenceStore& store,
        const SubtitleDisplayEnvironment& environment);

    // True only without an earlier support folder and without any stored "Sonvela." key.
    static bool isConfirmedNewUser(const PreferenceStore& store, bool hasPriorSupportDirectory);

    // The start-up display preferences. A new user gets every automatic flag and the light effect
    // switched on; apart from that nothing is written.
    static SubtitleDisplayStartup bootstrap(PreferenceStore& store, bool hasPriorSupportDirectory,
        const std::optional<SubtitleScreen>& screen, const SubtitleDisplayEnvironment& environment);

    // The width of `text` at `fontSize` in the system font, rounded up to a whole point.
    static double textWidth(const QString& text, double fontSize, const SubtitleDisplayEnvironment& environment);
};

} // namespace sonvela
