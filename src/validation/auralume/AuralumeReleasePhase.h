#pragma once

#include "validation/auralume/AuralumeOnScreenPhase.h"
#include "validation/harness/ValidationOutputDirectory.h"

#include <QCoroTask>

namespace sonvela {

class AuralumeDesktopScene;
class ValidationChecks;

// The end of the light-effect desktop validation on the same panel: the nine-second states video, reduced
// motion (one still frame, no further GPU work under a burst of receipts), hiding and showing the panel
// (every clock stops, exactly one resumes), a double-click on the capsule into the adjustment halo and out
// again, ten OFF and ON cycles that leave no view or clock behind, and the ring's double-click region after
// the final OFF. Then "auralume-report.json" and the summary line.
class AuralumeReleasePhase {
public:
    static QCoro::Task<void> run(AuralumeDesktopScene& scene, ValidationChecks& checks, ValidationOutputDirectory output,
        AuralumeOnScreenPhase::Result onScreen);
};

} // namespace sonvela
