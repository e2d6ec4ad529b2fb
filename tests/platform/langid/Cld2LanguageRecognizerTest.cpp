/*
 * Runs Cld2LanguageRecognizer on whole sentences in five languages, then hands it to
 * DetectedLanguage::classify to check how transcripts are sorted into detected, other and
 * uncertain verdicts. The first test pins each sentence's top language code and a probability
 * above 0.65 and at most 1; the second pins the kind and code of each verdict.
 */
#include "core/ondevice/DetectedLanguage.h"
#include "platform/langid/Cld2LanguageRecognizer.h"

#include <gtest/gtest.h>

namespace sonvela {
namespace {

TEST(Cld2LanguageRecognizer, NamesTheLanguagesOfRealSentences)
{
    struct Case {
        QString text;
        QString code;
    };
    const std::vector<Case> cases = {
        { QStringLiteral("The weather is lovely today and we are going to walk along the river after lunch."), "en" },
        { QStringLiteral("今日はとても良い天気なので、昼ご飯の後で川沿いを散歩しに行きましょう。"), "ja" },
        { QStringLiteral("오늘은 날씨가 아주 좋아서 점심을 먹은 후에 강을 따라 산책하러 갈 거예요."), "ko" },
        { QStringLiteral("Il fait très beau aujourd'hui et nous allons nous promener le long de la rivière."), "fr" },
        { QStringLiteral("Heute ist das Wetter sehr schön, und wir gehen nach dem Mittagessen am Fluss spazieren."), "de" },
    };
    const Cld2LanguageRecognizer recognizer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // At most two hypotheses are asked for; the first is taken as the best one, so only its
        // code and probability are checked.
        const auto hypotheses = recognizer.hypotheses(c.text, 2);
        ASSERT_FALSE(hypotheses.empty());
        EXPECT_LE(hypotheses.size(), 2u);
        EXPECT_EQ(hypotheses[0].code, c.code);
        EXPECT_GT(hypotheses[0].probability, 0.65);
        EXPECT_LE(hypotheses[0].probability, 1.0);
    }
    // Empty text, and a request for zero hypotheses, both give an empty list rather than a guess.
    EXPECT_TRUE(recognizer.hypotheses(QString(), 2).empty());
    EXPECT_TRUE(recognizer.hypotheses(QStringLiteral("some text"), 0).empty());
}

TEST(Cld2LanguageRecognizer, DrivesTheClassificationOfTranscripts)
{
    const Cld2LanguageRecognizer recognizer;
    struct Case {
        QString text;
        DetectedLanguage::Kind kind;
        QString code;
    };
    // French is named but classified as other rather than detected, and the bare "ok" gets
    // uncertain with an empty code.
    const std::vector<Case> cases = {
        { QStringLiteral("I think we should leave early tomorrow morning to catch the first train."), DetectedLanguage::Kind::detected, "en" },
        { QStringLiteral("明日の朝は早く出発して、始発の電車に乗りましょう。"), DetectedLanguage::Kind::detected, "ja" },
        { QStringLiteral("내일 아침 일찍 출발해서 첫 기차를 타는 게 좋겠어요."), DetectedLanguage::Kind::detected, "ko" },
        { QStringLiteral("Je pense que nous devrions partir tôt demain matin pour prendre le premier train."), DetectedLanguage::Kind::other, "fr" },
        { QStringLiteral("ok"), DetectedLanguage::Kind::uncertain, QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The recognizer is passed in, so the classification here runs over the real recognizer
        // and not a scripted one.
        const DetectedLanguage verdict = DetectedLanguage::classify(c.text, recognizer);
        EXPECT_EQ(verdict.kind, c.kind);
        EXPECT_EQ(verdict.code, c.code);
    }
}

} // namespace
} // namespace sonvela
