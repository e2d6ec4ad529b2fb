/*
 * Checks two groups of network helpers against fixed inputs: a header-value check that refuses
 * control characters, and JSON readers that parse one value of any kind and read typed members.
 * The JSON tests build inputs with the local object() helper and compare the readers' optional
 * results.
 */
#include "core/net/HeaderSafety.h"
#include "core/net/JsonFields.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <limits>

using namespace sonvela;

namespace {

QJsonObject object(const char* json)
{
    // An input that is invalid or not an object gives an empty object.
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

TEST(HeaderSafetyTest, RefusesControlCharactersOnly)
{
    EXPECT_TRUE(isHeaderSafe(QStringLiteral("token-123 ~!")));
    EXPECT_TRUE(isHeaderSafe(QStringLiteral("令牌")));
    EXPECT_TRUE(isHeaderSafe(QString()));
    // Each character sits between two letters, so the check must scan the whole value; tab is
    // refused too.
    for (const char16_t c : { u'\r', u'\n', u'\0', u'\t', u'\x1f', u'\x7f' })
        EXPECT_FALSE(isHeaderSafe(QStringLiteral("a") + QChar(c) + QStringLiteral("b"))) << int(c);
}

TEST(JsonFieldsTest, ParsesExactlyOneValueOfAnyKind)
{
    EXPECT_EQ(parseJsonValue("{\"a\":1}"), QJsonValue(object("{\"a\":1}")));
    EXPECT_TRUE(parseJsonValue("[1,2]")->isArray());
    EXPECT_EQ(parseJsonValue("42"), QJsonValue(42));
    EXPECT_EQ(parseJsonValue("\"x\""), QJsonValue(QStringLiteral("x")));
    EXPECT_EQ(parseJsonValue("null"), QJsonValue(QJsonValue::Null));
    // "1,2" and "[1]]" show that trailing content after one value makes the parse fail.
    for (const char* invalid : { "", "1,2", "{", "nul", "]", "[1]]" })
        EXPECT_FALSE(parseJsonValue(invalid).has_value()) << invalid;
}

TEST(JsonFieldsTest, IntegralValuesAreWholeNumbersThatFitSixtyFourBits)
{
    // 9007199254740993 is past the last integer a double holds exactly, so its exact expectation
    // shows the reading keeps integer precision; 9223372036854775808 is one past the int64 maximum
    // and is refused.
    const struct {
        const char* json;
        std::optional<int64_t> expected;
    } cases[] = {
        { "0", 0 },
        { "-3", -3 },
        { "2.0", 2 },
        { "9007199254740993", 9007199254740993LL },
        { "-9223372036854775808", std::numeric_limits<int64_t>::min() },
        { "9223372036854775808", std::nullopt },
        { "1.5", std::nullopt },
        { "1e400", std::nullopt },
        { "\"7\"", std::nullopt },
        { "true", std::nullopt },
    };
    for (const auto& entry : cases)
        EXPECT_EQ(integralValue(*parseJsonValue(entry.json)), entry.expected) << entry.json;
}

TEST(JsonFieldsTest, MemberReadsAreTypedAndAbsentOnAnotherType)
{
    const QJsonObject message = object(R"({"s":"文字","b":true,"i":12,"d":0.5,"o":{"k":1},"n":null})");
    EXPECT_EQ(stringMember(message, QLatin1String("s")), QStringLiteral("文字"));
    EXPECT_EQ(boolMember(message, QLatin1String("b")), true);
    EXPECT_EQ(integralMember(message, QLatin1String("i")), 12);
    EXPECT_EQ(numberMember(message, QLatin1String("d")), 0.5);
    // An integer member also reads as a number.
    EXPECT_EQ(numberMember(message, QLatin1String("i")), 12.0);
    EXPECT_EQ(objectMember(message, QLatin1String("o")), object(R"({"k":1})"));

    EXPECT_FALSE(stringMember(message, QLatin1String("b")));
    EXPECT_FALSE(boolMember(message, QLatin1String("s")));
    EXPECT_FALSE(integralMember(message, QLatin1String("d")));
    EXPECT_FALSE(numberMember(message, QLatin1String("s")));
    // A null member counts as another type, not as an object.
    EXPECT_FALSE(objectMember(message, QLatin1String("n")));
    EXPECT_FALSE(stringMember(message, QLatin1String("missing")));
}
