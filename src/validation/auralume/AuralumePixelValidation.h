#pragma once

#include "validation/harness/ValidationOutputDirectory.h"

#include <QCoroTask>
#include <QString>

namespace sonvela {

// Eighteen real light-effect views on three backdrops, each frozen on a fixed sample (three phases, in
// colour and in mute), taken through three sizes and sixteen sub-point offsets: 48 screenshots of the
// panel, and per screenshot and view a record proving the view last drew exactly its fixed sample.
// Writes the PNG files and "pixel-geometry.json", then prints one line. Errors are NativeValidation
// failures or the file system's.
class AuralumePixelValidation {
public:
    static QCoro::Task<void> run(ValidationOutputDirectory directory, QString label);

    // "<label>-<w>x<h>-offset<1000·x>" when both offsets are equal, else "-offsetX<..>-Y<..>"; ".png".
    static QString fileName(const QString& label, int width, int height, double xOffset, double yOffset);
    // The summary line's form of a scale factor: 2 reads "2.0".
    static QString scaleText(double scale);
};

} // namespace sonvela
