// Any sequence of sentences, layout queries, expiries and session changes on the rolling timeline: no
// more rows are shown than asked for and no call fails.

#include "core/subtitles/RollingSubtitleTimeline.h"
#include "support/core/DeterministicTypesetter.h"
#include "support/fuzz/FuzzInput.h"
#include "support/fuzz/SentenceFuzzing.h"

#include <algorithm>

using namespace sonvela;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::FuzzInput input(data, size);
    RollingSubtitleTimeline timeline(std::make_shared<test::DeterministicTypesetter>());
    double now = 1000;
    while (!input.isEmpty()) {
        now += fuzz::takeTimeStep(input);
        switch (input.takeInt(0, 5)) {
        case 0:
            timeline.accept(fuzz::takeSentence(input), now);
            break;
        case 1: {
            const fuzz::PanelSize panel = fuzz::takePanelSize(input);
            const std::vector<SubtitleLine> lines
                = timeline.visibleLines(now, panel.maxWidth, panel.fontSize, panel.maxRows);
            fuzz::require(static_cast<int>(lines.size()) <= std::max(panel.maxRows, 1), "no more rows than asked");
            fuzz::require(timeline.pendingRowCount() >= 0, "pending rows are counted");
            break;
        }
        case 2:
            timeline.expire(now);
            break;
        case 3:
            timeline.sourceText();
            break;
        case 4:
            timeline.beginSessionKeepingFinals();
            break;
        default:
            timeline.reset();
            break;
        }
    }
    return 0;
}
