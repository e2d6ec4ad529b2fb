#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace sonvela {

// One result of an on-device transcriber: its text in runs (pieces of text, each with the transcription
// confidence between 0 and 1 when the transcriber reports one), volatile or final.
struct SpeechRecognitionResult {
    struct Run {
        QString text;
        std::optional<double> confidence;

        bool operator==(const Run&) const = default;
    };

    std::vector<Run> runs;
    bool isFinal = false;

    // The runs' text as plain characters.
    QString text() const
    {
        QString joined;
        for (const Run& run : runs)
            joined += run.text;
        return joined;
    }

    bool operator==(const SpeechRecognitionResult&) const = default;
};

} // namespace sonvela
