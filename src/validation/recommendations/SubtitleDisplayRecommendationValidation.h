#pragma once

#include "validation/harness/ValidationMode.h"

#include <QString>

namespace sonvela {

// "--validate-display-recommendations <directory>": an offline check of the display recommendations (the
// font size, panel width and light-effect size per screen tier), of the first-start set-up of new and old
// users, of the automatic updates across screens and of how subtitle rows use a wider panel, with five
// offline renders of the subtitle view and the subtitle settings page. Synchronous, before the event loop;
// every screen is a fixed set of metrics and every preference lives in a scratch suite removed again.
class SubtitleDisplayRecommendationValidation {
public:
    static inline const QString option = QStringLiteral("--validate-display-recommendations");
    static inline const QString failurePrefix = QStringLiteral("字幕宽度与屏幕推荐验收失败：");
    static inline const QString reportFileName = QStringLiteral("display-recommendation-report.json");
    static inline const QString errorDomain = QStringLiteral("DisplayRecommendations");

    static ValidationMode mode();

    // The whole run: checks, renders, report and summary line. Throws on the first failed check.
    static void run(const QString& directory);
};

} // namespace sonvela
