/*
 * Asks CLD2 for its top three languages of the text. Each known one with a positive percent
 * becomes a hypothesis, up to maximum.
 */
#include "platform/langid/Cld2LanguageRecognizer.h"

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

namespace sonvela {

std::vector<TextLanguageRecognizer::Hypothesis> Cld2LanguageRecognizer::hypotheses(const QString& text, int maximum) const
{
    std::vector<Hypothesis> result;
    if (maximum <= 0 || text.isEmpty())
        return result;
    // QString's UTF-8 is always valid (lone surrogates become U+FFFD), as CLD2 requires.
    const QByteArray utf8 = text.toUtf8();
    CLD2::Language languages[3];
    int percents[3] = { 0, 0, 0 };
    double scores[3] = { 0, 0, 0 };
    int textBytes = 0;
    bool reliable = false;
    CLD2::ExtDetectLanguageSummary(utf8.constData(), static_cast<int>(utf8.size()), true, nullptr,
        CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE, languages, percents, scores, &textBytes, &reliable);
    for (int index = 0; index < 3 && static_cast<int>(result.size()) < maximum; ++index) {
        // Skipped entries do not count, so a later one can still fill the list. Example: percents
        // 70, 25, 0 with maximum 3 give two hypotheses, 0.70 and 0.25.
        if (languages[index] == CLD2::UNKNOWN_LANGUAGE || percents[index] <= 0)
            continue;
        result.push_back({ QString::fromLatin1(CLD2::LanguageCode(languages[index])), percents[index] / 100.0 });
    }
    return result;
}

} // namespace sonvela
