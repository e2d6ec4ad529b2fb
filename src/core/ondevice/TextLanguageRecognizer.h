#pragma once

#include <QString>
#include <vector>

namespace sonvela {

// A statistical identifier of the language of a text.
class TextLanguageRecognizer {
public:
    struct Hypothesis {
        // An ISO 639-1 style code: "en", "ja", "ko", "fr", ...
        QString code;
        // Between 0 and 1.
        double probability = 0;

        bool operator==(const Hypothesis&) const = default;
    };

    virtual ~TextLanguageRecognizer() = default;

    // At most `maximum` hypotheses for the text, in any order. Keeps no state between calls.
    virtual std::vector<Hypothesis> hypotheses(const QString& text, int maximum) const = 0;
};

} // namespace sonvela
