// Any sequence of sentences, layout queries, expiries and session changes on the rolling timeline: no
// more rows are shown than asked for and no call fails.

#include "core/subtitles/RollingSubtitleTimeline.h"
#include "support/core/DeterministicTypesetter.h"
#include "support/fuzz/FuzzInput.h"
#include "support/fuzz/TimelineFuzzing.h"

#include <algorithm>

using namespace sonvela;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::FuzzInput input(data, size);
    RollingSubtitleTimeline timeline(std::make_shared<test::DeterministicTypesetter>());
    fuzz::driveTimeline(
        input, timeline,
        [&](const std::vector<SubtitleLine>& lines, const fuzz::PanelSize& panel) {
            fuzz::require(static_cast<int>(lines.size()) <= std::max(panel.maxRows, 1), "no more rows than asked");
            fuzz::require(timeline.pendingRowCount() >= 0, "pending rows are counted");
        },
        {
            [&] { timeline.sourceText(); },
            [&] { timeline.beginSessionKeepingFinals(); },
            [&] { timeline.reset(); },
        });
    return 0;
}
