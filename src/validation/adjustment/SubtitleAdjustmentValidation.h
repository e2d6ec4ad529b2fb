#pragma once

#include "validation/harness/ValidationMode.h"

#include <QCoroTask>
#include <QStringList>

namespace sonvela {

// "--validate-subtitle-adjustment <directory>": subtitle adjustment mode end to end against the real
// overlay code and a display-validation model. The edge light's field loops over 6 s without a gap along
// the perimeter and grows with the visual intensity; the real subtitle panel resizes from each corner
// with the opposite corner fixed, moves with a drag and stays inside the screen; adjustment mode can be
// left and entered again; the edge light stands still under reduced motion. Captures the production
// subtitle view in adjustment mode over four backdrops and after leaving and re-entering, records 6 s of
// the living edge and writes "adjustment-report.json" (96 checks). Prints nothing on success.
class SubtitleAdjustmentValidation {
public:
    static ValidationMode mode();
    static QCoro::Task<void> run(QStringList arguments);
};

} // namespace sonvela
