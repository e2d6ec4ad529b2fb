#pragma once

#include "core/ondevice/TextLanguageRecognizer.h"

#include <QString>

namespace sonvela {

// The verdict on a transcribed text: convincingly English, Japanese or Korean, surely another language,
// or uncertain. Short or mixed texts are called uncertain rather than guessed.
struct DetectedLanguage {
    enum class Kind { detected, other, uncertain };

    Kind kind = Kind::uncertain;
    // detected: "en", "ja" or "ko"; other: the recognizer's code. Empty when uncertain.
    QString code;
    // The recognizer's probability for the code; 0 when uncertain.
    double confidence = 0;

    static DetectedLanguage detected(QString code, double confidence) { return { Kind::detected, std::move(code), confidence }; }
    static DetectedLanguage other(QString code, double confidence) { return { Kind::other, std::move(code), confidence }; }
    static DetectedLanguage uncertain() { return {}; }

    // Judges the last 600 characters of the text with the recognizer and the characters each language
    // must show.
    static DetectedLanguage classify(const QString& text, const TextLanguageRecognizer& recognizer);

    static constexpr int examinedCharacters = 600;
    static constexpr int hypothesisCount = 2;
    static constexpr double minimumTopProbability = 0.65;
    static constexpr double minimumLead = 0.15;
    static constexpr int englishMinimumASCIILetters = 18;
    static constexpr int englishMinimumWords = 3;
    static constexpr double englishMinimumTopProbability = 0.7;
    static constexpr double englishMinimumLead = 0.2;
    static constexpr int japaneseMinimumKana = 2;
    static constexpr int koreanMinimumHangul = 3;

    bool operator==(const DetectedLanguage&) const = default;
};

} // namespace sonvela
