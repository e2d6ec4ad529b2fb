/*
 * Checks the static parser that reads Tencent speech translation messages. It reads the top-level
 * code, message and final flag with fixed defaults for missing or mistyped fields. It turns a
 * result object into a source update and a translation sentence, and delivers them in a fixed
 * order. The tests also cover the readable texts that TranslationClient::readableError gives for
 * service error codes. Every test builds its messages from JSON literals.
 */
#include "core/providers/tencent/TencentSpeechMessageParser.h"
#include "core/providers/tencent/TranslationClient.h"
#include "support/core/QStringPrinter.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <ostream>

using namespace sonvela;

namespace {

using Parser = TencentSpeechMessageParser;

// fromJson gives an empty object for text that does not parse, so every literal here must be valid
// JSON.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

TEST(TencentSpeechMessageParserTest, ReadsTopLevelFieldsWithTheirDefaults)
{
    const struct {
        const char* json;
        int64_t code;
        QString message;
        bool last;
    } cases[] = {
        { R"({"code":0,"message":"ok","final":1})", 0, "ok", true },
        { R"({})", -1, "服务端返回错误", false },
        { R"({"code":"0","message":5,"final":"1"})", -1, "服务端返回错误", false },
        { R"({"code":4002.5,"final":1.5})", -1, "服务端返回错误", false },
        { R"({"code":4002.0,"final":0})", 4002, "服务端返回错误", false },
        { R"({"code":true,"final":true})", -1, "服务端返回错误", false },
        { R"({"code":1e300,"final":2})", -1, "服务端返回错误", false },
        { R"({"code":-7,"final":1.0})", -7, "服务端返回错误", true },
    };
    for (const auto& c : cases) {
        const QJsonObject message = object(c.json);
        EXPECT_EQ(Parser::code(message), c.code) << c.json;
        EXPECT_EQ(Parser::errorMessage(message), c.message) << c.json;
        EXPECT_EQ(Parser::isLastMessage(message), c.last) << c.json;
    }
}

TEST(TencentSpeechMessageParserTest, TurnsAResultIntoAnUpdateAndASentence)
{
    const QJsonObject message = object(R"({"code":0,"sentence_id":"s-1","result":{"start_time":1520,
        "end_time":2400,"source_text":"hello","target_text":"你好","sentence_end":true}})");
    // 42.5 is the received uptime, copied into both the update and the sentence.
    const Parser::Result parsed = Parser::parseResult(message, 42.5);
    ASSERT_TRUE(parsed.source);
    ASSERT_TRUE(parsed.sentence);
    EXPECT_EQ(*parsed.source, (SourceTranscriptUpdate { "s-1", "hello", 1520, 2400, true, true, 42.5 }));
    EXPECT_EQ(*parsed.sentence,
        (TranslationSentence { "s-1", "hello", "你好", 1520, 2400, true, std::nullopt, 42.5 }));
}

// The id falls back to start_time as text when sentence_id is missing or not a string: "1520", or
// "0" without a start. A missing end takes the start (1520 → 1520). Mistyped times (1.5, "9") read
// as 0. sentence_end 1 is not true. A result that is not an object, or texts that are not strings,
// yield nothing.
TEST(TencentSpeechMessageParserTest, AppliesTheDefaultsOfMissingOrMistypedResultFields)
{
    const struct {
        const char* json;
        bool hasSource;
        bool hasSentence;
        QString id;
        int64_t start;
        int64_t end;
        bool isFinal;
    } cases[] = {
        { R"({"code":0})", false, false, "", 0, 0, false },
        { R"({"code":0,"result":"text"})", false, false, "", 0, 0, false },
        { R"({"code":0,"result":{"start_time":1520,"source_text":"hi"}})", true, false, "1520", 1520, 1520, false },
        { R"({"code":0,"sentence_id":7,"result":{"start_time":1520,"target_text":"嗨"}})", false, true, "1520", 1520,
            1520, false },
        { R"({"code":0,"result":{"end_time":90,"target_text":"嗨"}})", false, true, "0", 0, 90, false },
        { R"({"code":0,"result":{"start_time":1.5,"end_time":"9","target_text":"嗨","sentence_end":1}})", false,
            true, "0", 0, 0, false },
        { R"({"code":0,"result":{"source_text":5,"target_text":["x"]}})", false, false, "", 0, 0, false },
    };
    for (const auto& c : cases) {
        const Parser::Result parsed = Parser::parseResult(object(c.json), 1.0);
        EXPECT_EQ(parsed.source.has_value(), c.hasSource) << c.json;
        EXPECT_EQ(parsed.sentence.has_value(), c.hasSentence) << c.json;
        if (parsed.source) {
            EXPECT_EQ(parsed.source->id, c.id) << c.json;
            EXPECT_FALSE(parsed.source->hasTargetText) << c.json;
            EXPECT_EQ(parsed.source->endTime, c.end) << c.json;
        }
        if (parsed.sentence) {
            EXPECT_EQ(parsed.sentence->id, c.id) << c.json;
            EXPECT_EQ(parsed.sentence->sourceText, QString()) << c.json;
            EXPECT_EQ(parsed.sentence->startTime, c.start) << c.json;
            EXPECT_EQ(parsed.sentence->endTime, c.end) << c.json;
            EXPECT_EQ(parsed.sentence->isFinal, c.isFinal) << c.json;
        }
    }
}

TEST(TencentSpeechMessageParserTest, DeliversTheUpdateBeforeTheSentence)
{
    QStringList order;
    // The update goes first, then the sentence.
    Parser::deliverResult(object(R"({"result":{"source_text":"a","target_text":"甲"}})"), 1.0,
        [&](const SourceTranscriptUpdate&) { order << "update"; },
        [&](const TranslationSentence&) { order << "sentence"; });
    EXPECT_EQ(order, QStringList({ "update", "sentence" }));
    // Without an update callback the sentence still arrives.
    Parser::deliverResult(object(R"({"result":{"source_text":"a","target_text":"甲"}})"), 1.0, {},
        [&](const TranslationSentence&) { order << "sentence"; });
    EXPECT_EQ(order.size(), 3);
}

// Codes 6002 to 6005 get fixed texts and ignore the message. Any other code shows the code and the
// message, even an empty message.
TEST(TencentSpeechMessageParserTest, ShowsServiceErrorsAsReadableTexts)
{
    const struct {
        int64_t code;
        QString message;
        QString expected;
    } cases[] = {
        { 6002, "ignored", "腾讯云鉴权失败，请核对 AppID、SecretID、SecretKey 和系统时间" },
        { 6003, "ignored", "腾讯云账号尚未开通实时语音翻译服务" },
        { 6004, "ignored", "腾讯云资源包已用尽，请购买资源包或开通后付费" },
        { 6005, "ignored", "腾讯云账号欠费，请检查账户余额" },
        { 4002, "鉴权失败", "腾讯云错误 4002：鉴权失败" },
        { -1, "服务端返回错误", "腾讯云错误 -1：服务端返回错误" },
        { 6000, "", "腾讯云错误 6000：" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranslationClient::readableError(c.code, c.message), c.expected) << c.code;
}
