#pragma once

#include "core/async/CancellationToken.h"

#include "ui/statusmotion/SubtitleRingSample.h"

#include <QCoroTask>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <functional>

class QPainter;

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

    // How a face is drawn: a sample at a magnification with its top-left corner at a point. The
    // application's face unless a test hands in a faulty one.
    using FacePainter = std::function<void(QPainter& painter, const SubtitleRingSample& sample, double magnification, QPointF origin)>;

    // Writes "crystal-dark-7.png", "crystal-dark-21.png", "crystal-light-7.png", "crystal-light-21.png"
    // and "crystal-transparent.png" into `directory` and returns the 21 passed check sentences in order.
    // The first failed check ends the run with a ValidationFailure of errorDomain, code 1; a write error
    // passes through; a cancelled wait ends it with ValidationFailure::cancellation().
    static QCoro::Task<QStringList> render(const ValidationOutputDirectory& directory, CancellationToken token = {},
        FacePainter face = {});
};

} // namespace sonvela
