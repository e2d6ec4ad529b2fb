#pragma once

#include <QRectF>
#include <QString>

namespace sonvela {

class AppModel;
class ValidationChecks;

// The real subtitle panel's gestures, checked in the coordinates of a desktop whose y grows upwards from
// the bottom of the primary screen (the panel itself works with y growing downwards; both are points).
namespace SubtitleAdjustmentGestures {

// Makes a panel for the display-validation model (never shown) and checks, in order: a resize from each
// corner keeps the opposite corner (with its frames in the sentence) and survives the gesture's end, a
// drag moves the whole frame, and a resize dragged far past the top-right stays inside the visible frame
// inset by 10 points. 10 sentences; the first failed check throws. The panel is ordered out and
// released in every outcome.
void verify(AppModel& model, ValidationChecks& checks);

// "(x, y, width, height)" with every number the shortest decimal that reads back as the same double,
// written with at least one digit after the point.
QString rectText(const QRectF& rect);
QString decimalText(double value);

} // namespace SubtitleAdjustmentGestures

} // namespace sonvela
