#pragma once

#include "core/session/SubtitleLine.h"
#include "core/session/TranslationSentence.h"
#include "support/fuzz/FuzzInput.h"

#include <functional>
#include <vector>

namespace sonvela::fuzz {

// The panel a subtitle view is laid out in, drawn from a fuzz input: any width a window can have, any
// font size the settings allow and more, and row limits including the degenerate ones.
struct PanelSize {
    double maxWidth = 0;
    double fontSize = 0;
    int maxRows = 0;
};

inline PanelSize takePanelSize(FuzzInput& input)
{
    PanelSize panel;
    panel.maxWidth = input.takeInt(-100, 4000);
    panel.fontSize = input.takeInt(1, 120);
    panel.maxRows = input.takeInt(-2, 8);
    return panel;
}

// Seconds between two calls: mostly forward, sometimes a small step back (the wall clock was set).
inline double takeTimeStep(FuzzInput& input)
{
    return input.takeInt(-20, 235) / 10.0;
}

// A sentence update as a provider would deliver it: one of a few ids (so updates revise each other),
// any texts, any times.
inline TranslationSentence takeSentence(FuzzInput& input)
{
    TranslationSentence sentence;
    sentence.id = QStringLiteral("s%1").arg(input.takeInt(0, 3));
    sentence.isFinal = input.takeBool();
    sentence.startTime = input.takeInt(-1000, 64535);
    sentence.endTime = sentence.startTime + input.takeInt(-100, 30000);
    if (input.takeBool())
        sentence.speakerID = input.takeInt(0, 3);
    sentence.targetText = input.takeText(400);
    sentence.sourceText = input.takeText(200);
    return sentence;
}

// Drives a subtitle timeline with the input's decisions until the bytes run out, the time moving on
// before each call: a sentence is accepted, the lines are laid out (and handed to `checkLines`), the
// timeline expires, or one of the timeline's own `otherCalls` runs.
template <typename Timeline>
void driveTimeline(FuzzInput& input, Timeline& timeline,
    const std::function<void(const std::vector<SubtitleLine>&, const PanelSize&)>& checkLines,
    const std::vector<std::function<void()>>& otherCalls)
{
    double now = 1000;
    while (!input.isEmpty()) {
        now += takeTimeStep(input);
        const int choice = input.takeInt(0, 2 + static_cast<int>(otherCalls.size()));
        if (choice == 0) {
            timeline.accept(takeSentence(input), now);
        } else if (choice == 1) {
            const PanelSize panel = takePanelSize(input);
            checkLines(timeline.visibleLines(now, panel.maxWidth, panel.fontSize, panel.maxRows), panel);
        } else if (choice == 2) {
            timeline.expire(now);
        } else {
            otherCalls[static_cast<size_t>(choice - 3)]();
        }
    }
}

} // namespace sonvela::fuzz
