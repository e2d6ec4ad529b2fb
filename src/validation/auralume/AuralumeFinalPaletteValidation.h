#pragma once

#include "validation/harness/ValidationMode.h"

#include <QCoroTask>
#include <QStringList>

namespace sonvela {

// "--validate-final-visual <directory> <motion.json>": the light effect's final palette against a
// reference motion recording. Twelve real views over black, grey and white backdrops show the four
// reference samples at the sizes 100, 125 and 150 % (one screenshot per size, each view proven to have
// presented exactly its sample at exactly its size); then the motion runs 120 simulated seconds under
// receipts, keeping its bounds and visiting both palette groups, and mute and recovery drop both palettes.
// Writes three PNG files and "final-palette-report.json" and prints one line with the number of samples
// checked.
class AuralumeFinalPaletteValidation {
public:
    static inline const QString failurePrefix = QStringLiteral("最终视觉验收失败：");

    static ValidationMode mode();
    static QCoro::Task<void> run(QStringList arguments);

    // The success line for this many checked samples.
    static QString successLine(int samples);
};

} // namespace sonvela
