#pragma once

#include "ui/overlay/SubtitleBubbleMotion.h"
#include "ui/overlay/SubtitleGlassRow.h"
#include "ui/statusmotion/SubtitleRingMotion.h"

#include <QSizeF>

#include <cstddef>
#include <vector>

namespace sonvela {

// The fixed script of the offline motion video and the motion it drives, one frame at a time at 30
// frames a second: seven events (a state and, for receipts, a sample text group) at fixed times, the
// status ring's motion, the glass bubble's size motion and the glint of the latest receipt. An event
// takes effect on the first frame whose time reaches its own (within 1 µs).
class SubtitleFinalUIMotionScript {
public:
    struct Frame {
        int number = 0;
        double time = 0;
        int group = 0;
        std::vector<SubtitleGlassRow> rows;
        SubtitleRingSample sample;
        QSizeF bubble;
        double glint = 0;
    };

    static constexpr int framesPerSecond = 30;

    // Before frame 0: waiting at phase 17, the first text group, no receipt yet.
    SubtitleFinalUIMotionScript();

    // Steps to the next frame (frame 0 on the first call) and returns what it shows.
    Frame next();

private:
    int m_number = -1;
    SubtitleRingMotion m_ring;
    SubtitleBubbleMotion m_bubble;
    int m_group = 0;
    double m_receiptTime = -100;
    std::size_t m_nextEvent = 0;
};

} // namespace sonvela
