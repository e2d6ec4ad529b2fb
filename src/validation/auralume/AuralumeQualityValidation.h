#pragma once

#include "validation/harness/ValidationOutputDirectory.h"

#include <QCoroTask>
#include <QString>

namespace sonvela {

// The light effect's two quiet looks, mute (no wordmark) and idle (wordmark), each over a white, a near-
// black and a blue-grey backdrop: six real views frozen on fixed samples at 24 phases and 16 sub-point
// offsets, 40 screenshots of the panel, every capsule measured against a screenshot without the capsules
// and checked. Writes every screenshot and "quiet-quality-report.json", prints one line, and when nothing
// failed records the six views animating for six seconds ("quiet-native-motion.mp4") between two stills.
// Failures of the checks are collected: the run fails after the report with the first ten.
class AuralumeQualityValidation {
public:
    static QCoro::Task<void> run(ValidationOutputDirectory directory);

    // "quiet-%02d-phase%05.2f-x%03d-y%03d.png".
    static QString fileName(int index, double phase, double xOffset, double yOffset);
    // An area threshold of N pixels at scale 2, for a screen of this scale: trunc(N · (scale / 2)²).
    static int areaThreshold(int pixelsAtScale2, double scale);
};

} // namespace sonvela
