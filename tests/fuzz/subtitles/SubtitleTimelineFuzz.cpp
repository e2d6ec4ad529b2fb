// Any sequence of sentences, layout queries, expiries and resets on the clause timeline: at most two
// lines are shown and no call fails.

#include "core/subtitles/SubtitleTimeline.h"
#include "support/core/DeterministicTypesetter.h"
#include "support/fuzz/FuzzInput.h"
#include "support/fuzz/SentenceFuzzing.h"

using namespace sonvela;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::FuzzInput input(data, size);
    const bool confirmStablePartials = input.takeBool();
    const bool showFinalRevisionFocus = input.takeBool();
    SubtitleTimeline timeline(std::make_shared<test::DeterministicTypesetter>(), confirmStablePartials,
        showFinalRevisionFocus);
    double now = 1000;
    while (!input.isEmpty()) {
        now += fuzz::takeTimeStep(input);
        switch (input.takeInt(0, 4)) {
        case 0:
            timeline.accept(fuzz::takeSentence(input), now);
            break;
        case 1: {
            const fuzz::PanelSize panel = fuzz::takePanelSize(input);
            const std::vector<SubtitleLine> lines
                = timeline.visibleLines(now, panel.maxWidth, panel.fontSize, panel.maxRows);
            fuzz::require(lines.size() <= 2, "at most two lines");
            break;
        }
        case 2:
            timeline.expire(now);
            break;
        case 3:
            timeline.sourceText();
            timeline.confirmedPrefix();
            break;
        default:
            timeline.reset();
            break;
        }
    }
    return 0;
}
