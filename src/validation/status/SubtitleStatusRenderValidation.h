#pragma once

#include "core/async/CancellationToken.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace sonvela {

class ValidationOutputDirectory;

// The crystal status face of every activity state, drawn offscreen from the real ring motion in the
// dark and the light appearance: four reference boards for inspection, then per state a motion probe
// (two renders 1.4 s apart must differ exactly when the state orbits), for the two slowly orbiting
// states a reduced-motion probe (renders at different times must be identical), and a transparency
// probe of the glass tile. No window is shown, no screen is read and no application model is used.
class SubtitleStatusRenderValidation {
public:
    static inline const QString errorDomain = QStringLiteral("CrystalStatusRender");

    // Writes "crystal-dark-7.png", "crystal-dark-21.png", "crystal-light-7.png", "crystal-light-21.png"
    // and "crystal-transparent.png" into `directory` and returns the 21 passed check sentences in order.
    // The first failed check ends the run with a ValidationFailure of errorDomain, code 1; a write error
    // passes through; a cancelled wait ends it with ValidationFailure::cancellation().
    static QCoro::Task<QStringList> render(const ValidationOutputDirectory& directory, CancellationToken token = {});
};

} // namespace sonvela
