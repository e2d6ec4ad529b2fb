#pragma once

#include "core/subtitles/SubtitleTypesetter.h"
#include "core/base/TextMeasures.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace sonvela::test {

// A typesetter with fixed metrics, so that tests know where lines break: a user-perceived character
// whose first code point is U+1100 or above (CJK, kana, Hangul, emoji ...) is `fontSize` points wide,
// any other character half of that; line-break characters are zero wide and end the line after them.
// A line may break after any character. When not even the first character fits, the answer is 0.
class DeterministicTypesetter final : public SubtitleTypesetter {
public:
    static double characterWidth(const QString& character, double fontSize)
    {
        if (character.isEmpty() || TextMeasures::isLineBreak(character.front()))
            return 0;
        const char32_t first = QStringView(character).toUcs4().front();
        return first >= 0x1100 ? fontSize : fontSize / 2;
    }

    std::unique_ptr<Text> typeset(const QString& text, double fontSize) const override
    {
        return std::make_unique<FixedText>(text, fontSize);
    }

    // How many suggestLineBreak queries all texts of this typesetter answered.
    static int& queryCount()
    {
        static int count = 0;
        return count;
    }

private:
    class FixedText final : public Text {
    public:
        FixedText(const QString& text, double fontSize)
            : m_text(text)
            , m_fontSize(fontSize)
            , m_boundaries(TextMeasures::characterBoundaries(text))
        {
        }

        int suggestLineBreak(int start, double width) override
        {
            ++queryCount();
            double used = 0;
            int end = start;
            for (size_t i = 0; i + 1 < m_boundaries.size(); ++i) {
                if (m_boundaries[i] < start)
                    continue;
                const QString character = m_text.mid(m_boundaries[i], m_boundaries[i + 1] - m_boundaries[i]);
                used += characterWidth(character, m_fontSize);
                if (used > width + 1e-9)
                    break;
                end = m_boundaries[i + 1];
                if (TextMeasures::isLineBreak(character.back()))
                    break;
            }
            return end - start;
        }

        int composedCharacterLength(int offset) const override
        {
            return TextMeasures::composedCharacterLength(m_text, offset);
        }

    private:
        QString m_text;
        double m_fontSize;
        std::vector<int> m_boundaries;
    };
};

} // namespace sonvela::test
