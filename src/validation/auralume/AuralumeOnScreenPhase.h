#pragma once

#include "validation/harness/ValidationOutputDirectory.h"

#include <QCoroTask>
#include <QPointer>

namespace sonvela {

class AuralumeDesktopScene;
class AuralumeView;
class ValidationChecks;

// The light effect on the desktop beside the real subtitle panel: absent while off; on, a settled 44 × 20
// capsule on the status double-click region whose bubble and text do not move by one pixel; the same view
// through the sizes 100, 125 and 150 %; every mode over three backdrops; and 600 receipts 8 ms apart that
// do not raise the GPU submissions above the view's own 30 Hz clock. Writes the "aurix-" screenshots.
class AuralumeOnScreenPhase {
public:
    struct Result {
        QPointer<AuralumeView> renderer;
        qint64 denseSubmissions = 0;
        double denseDuration = 0;
    };

    static QCoro::Task<Result> run(AuralumeDesktopScene& scene, ValidationChecks& checks, ValidationOutputDirectory output);
};

} // namespace sonvela
