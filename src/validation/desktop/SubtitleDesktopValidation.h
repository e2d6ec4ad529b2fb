#pragma once

#include "validation/harness/ValidationMode.h"

#include <QCoroTask>
#include <QString>

namespace sonvela {

// "--validate-subtitle-desktop <directory>": the subtitle panel's adjustment halo as the desktop shows it.
// The real panel of an offline display-validation model stands in front of a backdrop window; adjustment
// mode, the panel's gestures, forced reduced motion, corner resizes, narrow and screen-edge placement and
// repeated entering and leaving are driven through the panel's own operations, and composites of the
// application's windows are compared in the band just outside the panel's border. Writes PNG captures,
// "desktop-halo-six-seconds.mp4" and "desktop-report.json".
class SubtitleDesktopValidation {
public:
    static inline const QString option = QStringLiteral("--validate-subtitle-desktop");
    static inline const QString failurePrefix = QStringLiteral("桌面合成验收失败：");
    static inline const QString reportFileName = QStringLiteral("desktop-report.json");

    static ValidationMode mode();
    static QCoro::Task<void> run(QString directory);
};

} // namespace sonvela
