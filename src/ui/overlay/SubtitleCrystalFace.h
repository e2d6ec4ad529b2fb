#pragma once

#include "ui/statusmotion/SubtitleRingSample.h"

#include <QGradientStops>
#include <QPointF>

class QPainter;

namespace sonvela {

// The status ring's crystal tile: a nearly clear rounded square with glassy edge highlights, a soft
// shadow and a faint ring track, under the coloured arcs of a ring sample. Drawn in a 120 × 120 unit
// design space; magnification m gives a 24·m-point face, so one unit is m / 5 points. The sample's state
// and speed are not used.
namespace SubtitleCrystalFace {

// 24 points at magnification 1.
constexpr double side = 24;

// The four-stop sheen of the top highlight (also the glass bubble's), built once.
const QGradientStops& sheen();

// Draws the face for `sample` with its top-left corner at `origin` (points).
void paint(QPainter& painter, const SubtitleRingSample& sample, double magnification, QPointF origin = {});

} // namespace SubtitleCrystalFace

} // namespace sonvela
