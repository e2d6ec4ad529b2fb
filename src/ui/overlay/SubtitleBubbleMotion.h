#pragma once

#include <QSizeF>

namespace sonvela {

// The glass bubble's size transition and glint, as pure functions of system uptime (seconds). A growing
// dimension takes its new size at once; a shrinking one holds for 0.18 s, then eases out over 0.15 s.
struct SubtitleBubbleMotion {
    static constexpr double shrinkDelay = 0.18;
    static constexpr double shrinkDuration = 0.15;
    static constexpr double glintDuration = 0.38;

    QSizeF previous {0, 0};
    QSizeF target {0, 0};
    double started = 0;
    bool initialized = false;

    // Starts a transition towards `size` from where the bubble is at `t`; an unchanged target changes nothing.
    void retarget(QSizeF size, double t, bool reduced);
    // The bubble size at `t`.
    QSizeF sample(double t, bool reduced) const;
    // True while a sample at `t` may still differ from the target.
    bool isMoving(double t, bool reduced) const;

    // Glint strength (0 to 1) for a subtitle receipt `age` seconds old.
    static double glint(double age, bool reduced);

    bool operator==(const SubtitleBubbleMotion&) const = default;
};

} // namespace sonvela
