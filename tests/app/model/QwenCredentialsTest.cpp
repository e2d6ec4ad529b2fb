/*
 * Checks the JSON round trip of credentials: toJson writes exactly the keys apiKey, region and
 * workspaceID, and fromJson gives back an equal value. fromJson accepts only an object whose three
 * keys all hold strings, ignores extra keys and keeps an empty workspaceID, while a missing key, a
 * number, null, an array, empty input or broken JSON give an empty optional.
 */
#include "app/model/QwenCredentials.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace sonvela {
namespace {

TEST(QwenCredentialsTest, SerialisedFormHasExactlyTheThreeKeys)
{
    // The empty workspaceID is still written as a key, so the key list has three entries even
    // though one value is empty.
    const QwenCredentials credentials { QStringLiteral("sk-test"), QString(), QStringLiteral("cn-beijing") };
    const QJsonObject object = QJsonDocument::fromJson(credentials.toJson()).object();
    // QJsonObject::keys returns its keys sorted, which is why region comes before workspaceID
    // here.
    EXPECT_EQ(object.keys(), (QStringList { "apiKey", "region", "workspaceID" }));
    EXPECT_EQ(QwenCredentials::fromJson(credentials.toJson()), credentials);
}

TEST(QwenCredentialsTest, ReadingNeedsAllThreeStrings)
{
    struct Case {
        const char* json;
        bool readable;
    };
    const Case cases[] = {
        { R"({"apiKey":"k","workspaceID":"","region":"ap-southeast-1"})", true },
        { R"({"apiKey":"k","workspaceID":"w","region":"cn-beijing","extra":1})", true },
        { R"({"apiKey":"k","workspaceID":"w"})", false }, // no region
        { R"({"workspaceID":"w","region":"r"})", false },
        { R"({"apiKey":"k","region":"r"})", false },
        { R"({"apiKey":1,"workspaceID":"w","region":"r"})", false },
        { R"({"apiKey":"k","workspaceID":null,"region":"r"})", false },
        { R"(["k","w","r"])", false },
        { "", false },
        { "{", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(QwenCredentials::fromJson(QByteArray(c.json)).has_value(), c.readable);
    }
    // An empty string is a present string, so this reads back with an empty workspaceID rather
    // than failing.
    const auto empty = QwenCredentials::fromJson(R"({"apiKey":"k","workspaceID":"","region":"r"})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->workspaceID.isEmpty());
}

} // namespace
} // namespace sonvela
