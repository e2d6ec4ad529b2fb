#pragma once

#include "ui/overlay/SubtitleGlassRow.h"
#include "validation/harness/ValidationFailure.h"

#include <QCoroTask>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QPainter;

namespace sonvela {

class ValidationOutputDirectory;

// The native reference board of the final subtitle interface: ring faces and glass bubbles drawn from
// the subtitle panel's own building blocks on light, dark and complex backdrops, the glint strip, every
// activity state's ring at four times the size, and the measurement of the glass material behind a
// short row. Also the offscreen renderer and the sample texts the offline motion video shares.
namespace SubtitleFinalUIBoard {

inline constexpr double rowWidth = 304;

// Four groups of sample lines: one line; two lines; twenty, five and fifteen characters; "继续。".
const std::vector<QStringList>& examples();
// Group `index` as lines "sample-k" with every character confirmed, wrapped at `width` in the 15-point
// row font into at most 4 rows.
std::vector<SubtitleGlassRow> rows(int index, double width = rowWidth);
// The bubble for those rows: widest row + 16 by rows × row line height + 8.
QSizeF size(const std::vector<SubtitleGlassRow>& rows);
// The glint of a receipt `age` seconds old (motion not reduced).
double glint(double age);

// The backing scale of an offscreen window: the primary screen's device pixel ratio.
double backingScale();
// Draws `draw` at `size` points over transparency into a bitmap at the backing scale, after a 50 ms
// wait on the continuous clock. Fails with the "NativeRender" error when no bitmap can be made.
QCoro::Task<QImage> bitmap(std::function<void(QPainter&)> draw, QSizeF size);
// The same without the wait, for frames drawn one after another.
QImage render(const std::function<void(QPainter&)>& draw, QSizeF size, const QString& errorDomain);

// Writes "native-final-board.png" (1220 × 1040 points), then measures the glass behind the short row of
// group 2 and writes "native-material-report.json" when the space right of the short row is clearly
// (below 0.8 times) more transparent than the space under its text; otherwise fails with "GlassContrast".
QCoro::Task<void> renderBoard(const ValidationOutputDirectory& directory);

// The error of an operation without a sentence of its own: the domain with code 1, described the
// generic way.
ValidationFailure plainError(const QString& domain);
// The shortest decimal that reads back as the same double.
QString decimalText(double value);

} // namespace SubtitleFinalUIBoard

} // namespace sonvela
