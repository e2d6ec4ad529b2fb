/*
 * Checks how DetectedLanguage::classify turns a text and a recognizer's hypotheses into a detected
 * language, another language or uncertain, using a scripted recognizer that returns a fixed answer
 * and records each text it is given. One table-driven test pins the boundaries of the letter,
 * word, kana, syllable and probability checks. A second test shows that only the end of a long
 * text is handed to the recognizer.
 */
#include "core/ondevice/DetectedLanguage.h"
#include "support/ondevice/ScriptedOnDeviceEngine.h"

#include <gtest/gtest.h>

namespace sonvela {
namespace {

using Hypotheses = std::vector<TextLanguageRecognizer::Hypothesis>;

TEST(DetectedLanguage, ThresholdsAndCharacterTests)
{
    const QString english = QStringLiteral("the quick brown fox jumps"); // 21 letters, 5 words
    struct Case {
        const char* name;
        QString text;
        Hypotheses hypotheses;
        DetectedLanguage expected;
    };
    // Neighbouring cases bracket each boundary: 17 letters is uncertain while 18 letters in three
    // words is detected; two kana are enough for Japanese but one is not; three Korean syllables
    // are enough but two are not, and three conjoining Jamo count like three syllables. A single
    // Korean hypothesis at 0.65 is detected while a top of 0.6 is not, and a lead of 0.8 over 0.66
    // is still uncertain. French comes back as other, not as detected.
    const std::vector<Case> cases = {
        { "empty", QString(), { { "en", 0.99 } }, DetectedLanguage::uncertain() },
        { "white space only", QStringLiteral(" \n\t "), { { "en", 0.99 } }, DetectedLanguage::uncertain() },
        { "no hypothesis", english, {}, DetectedLanguage::uncertain() },
        { "English, 17 letters", QStringLiteral("abcde fghij klmnopq"), { { "en", 0.99 } }, DetectedLanguage::uncertain() },
        { "English, 18 letters in 3 words", QStringLiteral("abcde fghij klmnopqr"), { { "en", 0.8 }, { "fr", 0.5 } },
            DetectedLanguage::detected("en", 0.8) },
        { "English, lead 0.15", english, { { "en", 0.8 }, { "fr", 0.65 } }, DetectedLanguage::uncertain() },
        { "English, top 0.69", english, { { "en", 0.69 } }, DetectedLanguage::uncertain() },
        { "English, two long words", QStringLiteral("extraordinary circumstances"), { { "en", 0.99 } },
            DetectedLanguage::uncertain() },
        { "English, a contraction is two words", QStringLiteral("don't stoppppppppppppp"), { { "en", 0.99 } },
            DetectedLanguage::detected("en", 0.99) },
        { "Japanese in kanji only", QStringLiteral("日本語文章"), { { "ja", 0.99 } }, DetectedLanguage::uncertain() },
        { "Japanese, one kana", QStringLiteral("日本語の文章"), { { "ja", 0.99 } }, DetectedLanguage::uncertain() },
        { "Japanese, two kana", QStringLiteral("日本語の文章です"), { { "ja", 0.9 } }, DetectedLanguage::detected("ja", 0.9) },
        { "Korean, two syllables", QStringLiteral("한국"), { { "ko", 0.99 } }, DetectedLanguage::uncertain() },
        { "Korean, three syllables", QStringLiteral("한국어"), { { "ko", 0.9 } }, DetectedLanguage::detected("ko", 0.9) },
        { "Korean, Jamo count", QStringLiteral("\u1100\u1161\u11A8"), { { "ko", 0.9 } }, DetectedLanguage::detected("ko", 0.9) },
        { "single hypothesis at 0.65", QStringLiteral("한국어"), { { "ko", 0.65 } }, DetectedLanguage::detected("ko", 0.65) },
        { "0.6 and 0.3", QStringLiteral("한국어"), { { "ko", 0.6 }, { "ja", 0.3 } }, DetectedLanguage::uncertain() },
        { "lead exactly 0.15", QStringLiteral("한국어"), { { "ja", 0.1 }, { "ko", 0.75 }, }, DetectedLanguage::detected("ko", 0.75) },
        { "lead below 0.15", QStringLiteral("한국어"), { { "ko", 0.8 }, { "ja", 0.66 } }, DetectedLanguage::uncertain() },
        { "French", QStringLiteral("bonjour"), { { "fr", 0.9 } }, DetectedLanguage::other("fr", 0.9) },
        { "hypotheses ordered by probability", QStringLiteral("bonjour"), { { "en", 0.05 }, { "fr", 0.9 } },
            DetectedLanguage::other("fr", 0.9) },
    };
    // Each case gets its own recognizer, so no answer from one case reaches the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FixedLanguageRecognizer recognizer;
        recognizer.answer = c.hypotheses;
        // The whole result is compared, so a case fails if the language code or the probability
        // differs, not only if the kind does.
        EXPECT_EQ(DetectedLanguage::classify(c.text, recognizer), c.expected);
    }
}

// The English prefix is 20 × 21 = 420 characters, so the text is 1020 characters long and only the
// trailing 600, exactly the Japanese part, may reach the recognizer.
TEST(DetectedLanguage, JudgesOnlyTheLastSixHundredCharacters)
{
    const QString japanese = QString(QStringLiteral("ひらがなです")).repeated(100); // 600 characters
    const QString text = QString(QStringLiteral("an English paragraph ")).repeated(20) + japanese;
    test::FixedLanguageRecognizer recognizer;
    recognizer.answer = { { "ja", 0.9 } };
    EXPECT_EQ(DetectedLanguage::classify(text, recognizer), DetectedLanguage::detected("ja", 0.9));
    // The recognizer is asked exactly once, so classify does not retry with a longer or a
    // different slice.
    ASSERT_EQ(recognizer.texts.size(), 1u);
    EXPECT_EQ(recognizer.texts[0], japanese);
}

} // namespace
} // namespace sonvela
