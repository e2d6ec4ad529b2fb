// Any sequence of sentences, layout queries, expiries and resets on the clause timeline: at most two
// lines are shown and no call fails.

#include "core/subtitles/SubtitleTimeline.h"
#include "support/core/DeterministicTypesetter.h"
#include "support/fuzz/FuzzInput.h"
#include "support/fuzz/TimelineFuzzing.h"

using namespace sonvela;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::FuzzInput input(data, size);
    const bool confirmStablePartials = input.takeBool();
    const bool showFinalRevisionFocus = input.takeBool();
    SubtitleTimeline timeline(std::make_shared<test::DeterministicTypesetter>(), confirmStablePartials,
        showFinalRevisionFocus);
    fuzz::driveTimeline(
        input, timeline,
        [](const std::vector<SubtitleLine>& lines, const fuzz::PanelSize&) {
            fuzz::require(lines.size() <= 2, "at most two lines");
        },
        {
            [&] { timeline.sourceText(); },
            [&] { timeline.confirmedPrefix(); },
            [&] { timeline.reset(); },
        });
    return 0;
}
