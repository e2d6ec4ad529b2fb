/*
 * Checks the Qwen wire protocol's builders without a network. endpoint() turns workspace, region
 * and model into a wss address or throws a RealtimeProviderError, and endpointOrError folds both
 * outcomes into one string so each table row is a single comparison. sessionUpdate and
 * sessionUpdate38 build the session.update JSON for each tier. audioAppend, sessionFinish and
 * authorizationValue build the per-chunk message, the closing message and the header value.
 */
#include "core/providers/qwen/QwenWireProtocol.h"
#include "core/session/RealtimeProviderError.h"
#include "support/core/QStringPrinter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <ostream>

using namespace sonvela;

namespace {

// The exact refusal texts endpoint() throws for an unsupported region and for a malformed
// workspace; rows compare against them verbatim.
constexpr auto kRegionInvalid = u"DASHSCOPE_REGION 仅支持 cn-beijing 或 ap-southeast-1";
constexpr auto kWorkspaceInvalid = u"DASHSCOPE_WORKSPACE_ID 格式无效";

// The address, or the message of the refusal.
QString endpointOrError(const QString& workspace, const QString& region, const QString& model,
    const QwenHosts& hosts = {})
{
    try {
        return QwenWireProtocol::endpoint(workspace, region, model, hosts).toString();
    } catch (const RealtimeProviderError& error) {
        return error.message();
    }
}

} // namespace

TEST(QwenWireProtocolTest, EndpointPerRegionAndWorkspace)
{
    const QString model = QwenWireProtocol::modelID.toString();
    const QString model38 = QwenWireProtocol::model38ID.toString();
    // 63 characters still forms a valid host label. 64 passes the workspace check but is refused
    // by the address parser, and 65 fails the workspace check itself.
    const QString longestLabel(63, u'a');
    const QString addressInvalid = QString::fromUtf16(u"阿里云 WebSocket 地址无效");
    // Each row is one endpoint call, and expected holds either the full address or the refusal
    // text. The "Ws-9" row shows the workspace is lower-cased into the host, and "bad_workspace"
    // with "us-east-1" gets the region text rather than the workspace text.
    const struct {
        QString workspace;
        QString region;
        QString model;
        QString expected;
    } table[] = {
        { "", "cn-beijing", model, "wss://dashscope.aliyuncs.com/api-ws/v1/realtime?model=qwen3.5-livetranslate-flash-realtime" },
        { "", "ap-southeast-1", model, "wss://dashscope-intl.aliyuncs.com/api-ws/v1/realtime?model=qwen3.5-livetranslate-flash-realtime" },
        { "ws-example", "ap-southeast-1", model,
            "wss://ws-example.ap-southeast-1.maas.aliyuncs.com/api-ws/v1/realtime?model=qwen3.5-livetranslate-flash-realtime" },
        { "Ws-9", "cn-beijing", model38,
            "wss://ws-9.cn-beijing.maas.aliyuncs.com/api-ws/v1/realtime?model=qwen3.8-livetranslate-flash-realtime" },
        { longestLabel, "cn-beijing", model,
            "wss://" + longestLabel + ".cn-beijing.maas.aliyuncs.com/api-ws/v1/realtime?model=qwen3.5-livetranslate-flash-realtime" },
        // Well-formed identifiers that cannot be a host name: the address parser refuses them.
        { QString(64, u'a'), "cn-beijing", model, addressInvalid },
        { "-ws-", "cn-beijing", model, addressInvalid },
        // The region is checked first, exactly.
        { "", "CN-BEIJING", model, QString::fromUtf16(kRegionInvalid) },
        { "", "cn-beijing ", model, QString::fromUtf16(kRegionInvalid) },
        { "ws-example", "", model, QString::fromUtf16(kRegionInvalid) },
        { "bad_workspace", "us-east-1", model, QString::fromUtf16(kRegionInvalid) },
        { QString(65, u'a'), "cn-beijing", model, QString::fromUtf16(kWorkspaceInvalid) },
        { "ws_example", "cn-beijing", model, QString::fromUtf16(kWorkspaceInvalid) },
        { "ws.example", "cn-beijing", model, QString::fromUtf16(kWorkspaceInvalid) },
        { "wsé", "ap-southeast-1", model, QString::fromUtf16(kWorkspaceInvalid) },
        { "工作区", "ap-southeast-1", model, QString::fromUtf16(kWorkspaceInvalid) },
        { "ws example", "ap-southeast-1", model, QString::fromUtf16(kWorkspaceInvalid) },
    };
    // The workspace is streamed on failure so a mismatching row can be told apart.
    for (const auto& row : table)
        EXPECT_EQ(endpointOrError(row.workspace, row.region, row.model), row.expected) << row.workspace.toStdString();

    // Overriding the mainland host and port shows QwenHosts replaces the default cn-beijing host
    // and that the set port is written into the address.
    QwenHosts loopback;
    loopback.mainland = "127.0.0.1";
    loopback.port = 4433;
    EXPECT_EQ(endpointOrError("", "cn-beijing", model, loopback),
        "wss://127.0.0.1:4433/api-ws/v1/realtime?model=qwen3.5-livetranslate-flash-realtime");
    // A model identifier that would change the address is refused rather than sent.
    EXPECT_EQ(endpointOrError("", "cn-beijing", "model with space"), addressInvalid);
}

TEST(QwenWireProtocolTest, SessionUpdatesPerTierAndLanguage)
{
    // With source "auto" the transcription object carries only the ASR model. The expected
    // document pins every member, so an extra or renamed member fails the equality.
    const QJsonObject automatic = QwenWireProtocol::sessionUpdate("auto", "zh");
    const QJsonObject expectedAutomatic = QJsonDocument::fromJson(R"({"type":"session.update","session":{
        "modalities":["text"],"sample_rate":16000,"input_audio_format":"pcm",
        "input_audio_transcription":{"model":"qwen3-asr-flash-realtime"},
        "translation":{"language":"zh"}}})").object();
    EXPECT_EQ(automatic, expectedAutomatic);

    // A concrete source language is added to input_audio_transcription as "language", while the
    // target stays under translation.
    const QJsonObject english = QwenWireProtocol::sessionUpdate("en", "zh");
    const QJsonObject transcription = english.value("session").toObject().value("input_audio_transcription").toObject();
    EXPECT_EQ(transcription, (QJsonObject { { "model", "qwen3-asr-flash-realtime" }, { "language", "en" } }));
    EXPECT_EQ(english.value("session").toObject().value("translation").toObject().value("language"), "zh");

    // The sessionUpdate38 tier takes only the target. It uses output_modalities and
    // speaker_detection turn detection in place of the sample rate, audio format and transcription
    // model.
    const QJsonObject speaker = QwenWireProtocol::sessionUpdate38("ja");
    const QJsonObject expectedSpeaker = QJsonDocument::fromJson(R"({"type":"session.update","session":{
        "output_modalities":["text"],
        "audio":{"input":{"turn_detection":{"type":"speaker_detection"}}},
        "translation":{"language":"ja"}}})").object();
    EXPECT_EQ(speaker, expectedSpeaker);
}

TEST(QwenWireProtocolTest, AppendCarriesTheChunkAsPaddedBase64AndFinishOnlyItsType)
{
    // Values i*7 wrap modulo 256, so the chunk holds many distinct bytes and the base64 round trip
    // below would expose any corruption.
    QByteArray chunk(640, Qt::Uninitialized);
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i * 7);
    const QJsonObject append = QwenWireProtocol::audioAppend(chunk);
    EXPECT_EQ(append.size(), 2);
    EXPECT_EQ(append.value("type"), "input_audio_buffer.append");
    const QString audio = append.value("audio").toString();
    // 640 = 3·213 + 1, so 214 groups of four give 856 characters, and the one leftover byte
    // produces the two '=' padding characters.
    EXPECT_EQ(audio.size(), 856);
    EXPECT_TRUE(audio.endsWith("=="));
    EXPECT_FALSE(audio.contains('\n'));
    EXPECT_EQ(QByteArray::fromBase64(audio.toLatin1()), chunk);

    // sessionFinish has no member but its type, and the header value is the key after "Bearer ".
    EXPECT_EQ(QwenWireProtocol::sessionFinish(), (QJsonObject { { "type", "session.finish" } }));
    EXPECT_EQ(QwenWireProtocol::authorizationValue("sk-1"), QByteArray("Bearer sk-1"));
}
