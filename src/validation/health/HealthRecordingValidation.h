#pragma once

#include "validation/harness/ValidationOutputDirectory.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace sonvela {

// The log-store half of the health-recording mode: drives two real health logs directly (one with small
// limits, one whose folder holds a symbolic-link trap) inside the output directory and reads back what
// they left on disk. Checks that fail throw ValidationFailure ("HealthRecording", 1) carrying the
// sentence; file-system and parser errors end the run with their own description.
class HealthRecordingValidation {
public:
    static inline const QString errorDomain = QStringLiteral("HealthRecording");

    // Planted privacy markers: distinctive values that share one prefix found nowhere else in any row.
    static inline const QString markerPrefix = QStringLiteral("SVLPRIVMARK7Q3Z");
    static inline const QString subtitleIDMarker = markerPrefix + QStringLiteral("-subtitle-id");
    static inline const QString captionMarker = markerPrefix + QStringLiteral("-caption");
    static inline const QString sourceTextMarker = markerPrefix + QStringLiteral("-source");
    static inline const QString accessTokenMarker = markerPrefix + QStringLiteral("-access");

    // Runs the checks in the directory and returns the passed sentences, repeats kept.
    static QCoro::Task<QStringList> run(ValidationOutputDirectory output);
};

} // namespace sonvela
