/*
 * Judges the tail of a text in two gates. First, the recognizer's best hypothesis must have a high
 * enough probability and a large enough lead over the runner-up. Second, English, Japanese and
 * Korean must also show enough characters of their own script, and English uses stricter
 * thresholds. Any other code passes on the first gate alone.
 */
#include "core/ondevice/DetectedLanguage.h"

#include "core/base/TextMeasures.h"

#include <QList>
#include <QStringView>
#include <algorithm>

namespace sonvela {

namespace {

struct CharacterCounts {
    int asciiLetters = 0;
    int kana = 0;
    int hangul = 0;
};

CharacterCounts countCharacters(const QString& text)
{
    CharacterCounts counts;
    for (const char32_t scalar : text.toUcs4()) {
        // ASCII A–Z and a–z, the hiragana and katakana blocks, and Hangul syllables plus Hangul
        // jamo; each scalar counts at most once.
        if ((scalar >= 0x41 && scalar <= 0x5A) || (scalar >= 0x61 && scalar <= 0x7A))
            ++counts.asciiLetters;
        else if (scalar >= 0x3040 && scalar <= 0x30FF)
            ++counts.kana;
        else if ((scalar >= 0xAC00 && scalar <= 0xD7AF) || (scalar >= 0x1100 && scalar <= 0x11FF))
            ++counts.hangul;
    }
    return counts;
}

// Maximal runs of letters (any script); everything else separates words.
int wordCount(const QString& text)
{
    int words = 0;
    bool inWord = false;
    for (const char32_t scalar : text.toUcs4()) {
        // Example: "don't stop" gives three words, "don", "t" and "stop", because the apostrophe
        // ends a run.
        const bool letter = QChar::isLetter(scalar);
        if (letter && !inWord)
            ++words;
        inWord = letter;
    }
    return words;
}

// Leads are differences of two decimal probabilities: 0.88 - 0.80 is 0.0799999... in binary floating
// point. A lead within this slack of its threshold counts as reaching it.
constexpr double kLeadSlack = 1e-9;

} // namespace

DetectedLanguage DetectedLanguage::classify(const QString& text, const TextLanguageRecognizer& recognizer)
{
    // Whitespace alone trims to empty and is called uncertain without asking the recognizer.
    const QString examined = TextMeasures::trimmed(TextMeasures::lastCharacters(text, examinedCharacters));
    if (examined.isEmpty())
        return uncertain();

    std::vector<TextLanguageRecognizer::Hypothesis> hypotheses = recognizer.hypotheses(examined, hypothesisCount);
    if (hypotheses.empty())
        return uncertain();
    // The recognizer's order is not relied on; the stable sort keeps its order among equal
    // probabilities.
    std::stable_sort(hypotheses.begin(), hypotheses.end(),
        [](const auto& a, const auto& b) { return a.probability > b.probability; });
    const double p1 = hypotheses[0].probability;
    // With one hypothesis the runner-up counts as 0, so the lead equals p1.
    const double p2 = hypotheses.size() > 1 ? hypotheses[1].probability : 0.0;
    // Written as a negation, so a NaN probability also ends as uncertain. Example: p1 0.80 with p2
    // 0.60 passes, while p1 0.70 with p2 0.60 fails on its 0.10 lead.
    if (!(p1 >= minimumTopProbability && p1 - p2 + kLeadSlack >= minimumLead))
        return uncertain();

    const CharacterCounts counts = countCharacters(examined);
    const QString& code = hypotheses[0].code;
    if (code == QLatin1String("en")) {
        // Example: "ok yes" at p1 0.9 fails, because it has only 5 ASCII letters and 2 words.
        if (counts.asciiLetters >= englishMinimumASCIILetters && wordCount(examined) >= englishMinimumWords
            && p1 >= englishMinimumTopProbability && p1 - p2 + kLeadSlack >= englishMinimumLead)
            return detected(code, p1);
        return uncertain();
    }
    if (code == QLatin1String("ja"))
        return counts.kana >= japaneseMinimumKana ? detected(code, p1) : uncertain();
    if (code == QLatin1String("ko"))
        return counts.hangul >= koreanMinimumHangul ? detected(code, p1) : uncertain();
    return other(code, p1);
}

} // namespace sonvela
