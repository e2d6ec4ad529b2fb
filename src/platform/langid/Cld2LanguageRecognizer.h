#pragma once

#include "core/ondevice/TextLanguageRecognizer.h"

namespace sonvela {

// Text-language identification with CLD2. Its hypotheses are the top languages of the text with each
// one's share of the text's bytes as the probability: a share, not a calibrated probability, which is
// what the classification's thresholds are applied to.
class Cld2LanguageRecognizer : public TextLanguageRecognizer {
public:
    std::vector<Hypothesis> hypotheses(const QString& text, int maximum) const override;
};

} // namespace sonvela
