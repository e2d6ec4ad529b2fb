#pragma once

#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <optional>

namespace sonvela {

// What the desktop reports of one attached screen, in the global desktop coordinates of the window
// system (points, that is device-independent pixels).
struct SubtitleScreen {
    QRectF frame; // the whole screen
    QRectF visibleFrame; // without panels and docks
    double backingScale = 1; // device pixels per point
    std::optional<QSizeF> physicalSizeMillimetres; // as reported by the display, when it reports one
    QSize pixelSize; // the mode's width and height in device pixels

    friend bool operator==(const SubtitleScreen&, const SubtitleScreen&) = default;
};

} // namespace sonvela
