#pragma once

#include <QString>

namespace sonvela {

// The language detector's outcome: the winning language with its transcriber's text and confidence.
struct LocalLanguageCandidate {
    // "en", "ja" or "ko".
    QString code;
    // The winning transcriber's final texts joined with nothing between them.
    QString text;
    // Its best mean word confidence, 0 to 1.
    double confidence = 0;
    bool isFinal = true;

    bool operator==(const LocalLanguageCandidate&) const = default;
};

} // namespace sonvela
