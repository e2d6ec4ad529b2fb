#pragma once

#include "validation/harness/ValidationMode.h"

#include <QCoroTask>
#include <QString>

namespace sonvela {

// "--validate-status-styles <directory>": the status indicator beside the first subtitle row of a real
// subtitle panel owned by a display-validation model. Checks the double-click preference in a scratch
// suite, the 24 × 24 pt click area while the panel stays click-through, the start/stop menu of a
// stand-alone click target, double-clicks delivered through Qt's own event handling to the click panel's
// window, the click area after the light effect, moves, resizes, hiding, font sizes and rows, activity
// changes that leave translation and position alone, the ring periods and layout, then the crystal
// render check, and at the end the real panel's menu against the session's own start and stop. Writes
// "status-styles-report.json" and one summary line.
class StatusStylesValidation {
public:
    static inline const QString option = QStringLiteral("--validate-status-styles");
    static inline const QString failurePrefix = QStringLiteral("状态样式验证失败：");
    static inline const QString reportFileName = QStringLiteral("status-styles-report.json");
    static inline const QString suitePrefix = QStringLiteral("Quillory.StatusInteraction.Validation.");

    // `version` is the application's version text for the report.
    static ValidationMode mode(QString version);
    static QCoro::Task<void> run(QString directory, QString version);
};

} // namespace sonvela
