/*
 * Tests the relay pieces that need no socket. RelayEndpoint::derive maps an account URL to the
 * websocket translate endpoint or rejects it. RelayWireProtocol builds client messages and maps
 * error codes to user text. RelayServerMessage::parse sorts server text into kinds, and
 * RelayAudioFramer cuts buffered PCM into normalised frames. The framer tests replay its cuts
 * through a separate GentleAudioNormalizer, which pins that the normalisation state runs across
 * frames.
 */
#include "support/core/EventLoop.h"

#include "core/audio/GentleAudioNormalizer.h"
#include "core/providers/relay/RelayAudioFramer.h"
#include "core/providers/relay/RelayEndpoint.h"
#include "core/providers/relay/RelayServerMessage.h"
#include "core/providers/relay/RelayWireProtocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace sonvela;

namespace {

RelayEndpoint derive(const char* url)
{
    return RelayEndpoint::derive(QUrl(QString::fromUtf8(url)));
}

// A status other than valid is recorded as a failure, but the URL string is still returned so the
// caller's comparison also shows what was derived.
QString expectedEndpoint(const char* url)
{
    const RelayEndpoint endpoint = derive(url);
    EXPECT_EQ(endpoint.status, RelayEndpoint::Status::valid) << url;
    return endpoint.url.toString();
}

RelayServerMessage parsed(const char* text)
{
    const std::optional<RelayServerMessage> message = RelayServerMessage::parse(QByteArray(text));
    EXPECT_TRUE(message.has_value()) << text;
    // A parse that yields nothing fails the test here and returns a default message, so the
    // following assertions run instead of value() throwing.
    return message.value_or(RelayServerMessage {});
}

} // namespace

TEST(RelayEndpointTest, SecureOriginsForAnyHostPlainOnlyForLoopback)
{
    EXPECT_EQ(expectedEndpoint("https://api.example.com"), "wss://api.example.com/v1/translate");
    // The account path and query are dropped: only scheme, host and port survive, and
    // /v1/translate becomes the path.
    EXPECT_EQ(expectedEndpoint("https://api.example.com:8443/account/v2?x=1&y=2"),
        "wss://api.example.com:8443/v1/translate");
    EXPECT_EQ(expectedEndpoint("http://localhost:8080"), "ws://localhost:8080/v1/translate");
    EXPECT_EQ(expectedEndpoint("http://127.0.0.1:9/base/"), "ws://127.0.0.1:9/v1/translate");
    EXPECT_EQ(expectedEndpoint("http://[::1]:7000/x?q"), "ws://[::1]:7000/v1/translate");

    for (const char* rejected : { "http://192.168.1.20:8080", "http://example.com", "http://127.0.0.2",
             "http://localhost.example.com", "ws://127.0.0.1", "wss://example.com", "ftp://127.0.0.1",
             "https:relative-path", "//example.com/path", "/just/a/path", "", "https://a b/" }) {
        EXPECT_EQ(derive(rejected).status, RelayEndpoint::Status::rejected) << rejected;
    }
}

TEST(RelayWireProtocolTest, ErrorCodesMapExactlyAndUnknownCodesKeepTheirName)
{
    const std::pair<const char*, const char*> table[] = {
        { "service_limit_reached", "服务翻译上限已达到，请联系管理员" },
        { "service_busy", "当前同时翻译人数已满，请稍后再试" },
        { "service_paused", "管理员已暂停翻译服务" },
        { "session_active", "此账户已有一个翻译会话在进行" },
        { "quota_exhausted", "可用翻译时长已用完" },
        { "content_check_blocked", "翻译内容检查未通过；请切换片段后重试" },
        { "translator_unavailable", "翻译服务暂时不可用" },
        { "unauthorized", "登录已过期，请重新登录" },
        { "unknown", "翻译服务暂时出错（unknown）" },
        { "rate_limited", "翻译服务暂时出错（rate_limited）" },
        { "Service_Busy", "翻译服务暂时出错（Service_Busy）" },
        { "", "翻译服务暂时出错（）" },
    };
    // Only the exact lower-case codes have their own text. Anything else, including a case variant
    // or an empty code, falls back to the generic text with the code in full-width parentheses.
    for (const auto& [code, text] : table)
        EXPECT_EQ(RelayWireProtocol::errorText(QString::fromUtf8(code)), QString::fromUtf8(text)) << code;
    // The quota_exhausted message type has its own longer text, separate from the error code of
    // the same name.
    EXPECT_EQ(RelayWireProtocol::quotaExhaustedMessage, u"可用翻译时长已用完，请查看账户额度");
}

TEST(RelayWireProtocolTest, ClientMessagesAreCompactStringObjects)
{
    const QByteArray start = RelayWireProtocol::startMessage("auto", "zh", "advanced");
    EXPECT_FALSE(start.contains(' ') || start.contains('\n'));
    // The start message is compared as parsed JSON, so member order is free. stopMessage is
    // compared as bytes, so its exact serialisation is fixed.
    const QJsonObject object = QJsonDocument::fromJson(start).object();
    EXPECT_EQ(object, (QJsonObject { { "type", "start" }, { "source_language", "auto" },
                          { "target_language", "zh" }, { "model", "advanced" } }));
    EXPECT_EQ(RelayWireProtocol::stopMessage(), QByteArray(R"({"type":"stop"})"));
    EXPECT_EQ(RelayWireProtocol::authorizationValue("abc.def"), QByteArray("Bearer abc.def"));
}

TEST(RelayServerMessageTest, KnownTypesAndTheirMembers)
{
    EXPECT_EQ(parsed(R"({"type":"ready","extra":1})").kind, RelayServerMessage::Kind::ready);
    EXPECT_EQ(parsed(R"({"type":"stopped"})").kind, RelayServerMessage::Kind::stopped);
    EXPECT_EQ(parsed(R"({"type":"quota_exhausted"})").kind, RelayServerMessage::Kind::quotaExhausted);

    const RelayServerMessage error = parsed(R"({"type":"error","code":"service_busy"})");
    EXPECT_EQ(error.kind, RelayServerMessage::Kind::error);
    EXPECT_EQ(error.errorCode, "service_busy");
    // A missing code and a non-string code both become "unknown", which errorText then shows
    // inside the generic text.
    EXPECT_EQ(parsed(R"({"type":"error"})").errorCode, "unknown");
    EXPECT_EQ(parsed(R"({"type":"error","code":42})").errorCode, "unknown");

    const RelayServerMessage progress = parsed(R"({"type":"relay_progress","forwarded_audio_ms":1500})");
    EXPECT_EQ(progress.kind, RelayServerMessage::Kind::relayProgress);
    EXPECT_EQ(progress.forwardedAudioMs, 1500);
    // Zero is accepted. A negative, fractional, string or absent value makes the whole message
    // ignored rather than kept with a default.
    EXPECT_EQ(parsed(R"({"type":"relay_progress","forwarded_audio_ms":0})").forwardedAudioMs, 0);
    for (const char* ignored : { R"({"type":"relay_progress","forwarded_audio_ms":-5})",
             R"({"type":"relay_progress","forwarded_audio_ms":2.5})",
             R"({"type":"relay_progress","forwarded_audio_ms":"100"})", R"({"type":"relay_progress"})" })
        EXPECT_EQ(parsed(ignored).kind, RelayServerMessage::Kind::ignored) << ignored;
}

TEST(RelayServerMessageTest, CaptionMembersAreReadByJSONType)
{
    const RelayServerMessage full = parsed(
        R"({"type":"caption","sentence_id":"s1","text":"你好","source_text":"hello","is_final":true,"speaker_id":2})");
    EXPECT_EQ(full.kind, RelayServerMessage::Kind::caption);
    // Caption compares sentence id, text, source text, final flag and speaker id, in that order.
    EXPECT_EQ(full.caption, (RelayServerMessage::Caption { "s1", "你好", "hello", true, 2 }));

    const RelayServerMessage loose = parsed(
        R"({"type":"caption","sentence_id":"s1","text":"t","source_text":7,"is_final":"true","speaker_id":"2"})");
    // Members of the wrong JSON type fall back instead of being converted: a numeric source_text
    // becomes empty, a string "true" is not final, and a string speaker id is absent.
    EXPECT_EQ(loose.caption, (RelayServerMessage::Caption { "s1", "t", "", false, std::nullopt }));
    // The speaker id must be an integral JSON number, so 2.5 and true both give nullopt.
    EXPECT_EQ(parsed(R"({"type":"caption","sentence_id":"s","text":"t","speaker_id":2.5})").caption.speakerID,
        std::nullopt);
    EXPECT_EQ(parsed(R"({"type":"caption","sentence_id":"s","text":"t","speaker_id":true})").caption.speakerID,
        std::nullopt);

    // sentence_id and text are required strings; a caption that lacks either, or has a numeric id,
    // is ignored.
    for (const char* dropped : { R"({"type":"caption","sentence_id":"s"})", R"({"type":"caption","text":"t"})",
             R"({"type":"caption","sentence_id":1,"text":"t"})" })
        EXPECT_EQ(parsed(dropped).kind, RelayServerMessage::Kind::ignored) << dropped;
}

TEST(RelayServerMessageTest, ValidJSONWithoutAMessageIsIgnoredButNonJSONFails)
{
    // Valid JSON that is not an object with a known, exactly cased string type is ignored.
    // Surrounding whitespace is accepted.
    for (const char* ignored : { "[]", "{}", R"({"type":"ping"})", R"({"type":5})", R"({"type":"Ready"})", "42",
             "\"ready\"", "null", " {\"type\":\"nothing\"} " })
        EXPECT_EQ(parsed(ignored).kind, RelayServerMessage::Kind::ignored) << ignored;
    // Only text that fails to parse as JSON, including trailing garbage and the empty string,
    // returns nullopt.
    for (const char* broken : { "hello", "", "{", "1,2", R"({"type":"ready"} x)", "[1]]" })
        EXPECT_FALSE(RelayServerMessage::parse(QByteArray(broken)).has_value()) << broken;
}

TEST(RelayAudioFramerTest, WholeMillisecondFramesOfAtMost64000BytesInOrder)
{
    RelayAudioFramer framer;
    // 31 bytes fall short of the 32-byte millisecond unit, so no frame is produced until one more
    // byte completes it.
    framer.append(QByteArray(31, '\x01'));
    EXPECT_FALSE(framer.nextFrame().has_value());
    EXPECT_EQ(framer.bufferedBytes(), 31);
    framer.append(QByteArray(1, '\x01'));
    ASSERT_EQ(framer.nextFrame().value_or(QByteArray()).size(), 32);
    EXPECT_FALSE(framer.nextFrame().has_value());

    // 100010 bytes give a 64000-byte frame, then 36000 (the remaining 36010 rounded down to a
    // multiple of 32), leaving 10 bytes buffered.
    framer.append(QByteArray(100010, '\0'));
    EXPECT_EQ(framer.nextFrame().value_or(QByteArray()).size(), 64000);
    EXPECT_EQ(framer.nextFrame().value_or(QByteArray()).size(), 36000);
    EXPECT_FALSE(framer.nextFrame().has_value());
    EXPECT_EQ(framer.bufferedBytes(), 10);

    framer.reset();
    EXPECT_EQ(framer.bufferedBytes(), 0);
}

TEST(RelayAudioFramerTest, FramesAreNormalisedAsOneStreamWithoutGapOrOverlap)
{
    // Quiet speech-like samples (the normaliser raises them); sample values encode their position.
    QByteArray input;
    for (int i = 0; i < 40000; ++i) {
        // Values run from -140 to 148 in a ramp that repeats every 97 samples.
        const qint16 sample = static_cast<qint16>((i % 97) * 3 - 140);
        input.append(reinterpret_cast<const char*>(&sample), 2);
    }
    RelayAudioFramer framer;
    QByteArray framed;
    QList<qsizetype> cuts;
    // 3001 is odd and not a multiple of 32, so appends split samples, and the framer must carry
    // partial samples across calls.
    for (qsizetype at = 0; at < input.size(); at += 3001) {
        framer.append(input.mid(at, 3001));
        while (std::optional<QByteArray> frame = framer.nextFrame()) {
            cuts.append(frame->size());
            framed.append(*frame);
        }
    }
    // The same cuts through one fresh normaliser give the same bytes.
    GentleAudioNormalizer reference;
    QByteArray expected;
    qsizetype offset = 0;
    // Replaying the recorded cuts through one normaliser matches only if the framer normalised
    // each frame in order, with state carried over from the previous frame.
    for (qsizetype cut : cuts) {
        EXPECT_EQ(cut % 32, 0);
        expected.append(reference.process(input.mid(offset, cut)));
        offset += cut;
    }
    // Every input byte is either framed or still buffered, never lost or duplicated.
    EXPECT_EQ(offset + framer.bufferedBytes(), input.size());
    EXPECT_EQ(framed, expected);
    // The output differs from the raw input, so the normaliser did change these quiet samples.
    EXPECT_NE(framed, input.left(framed.size()));
}
