// The three realtime providers against peers that misbehave the same way: one that stops reading, one
// that floods the connection with results it never finishes, and one that sends a message larger than
// the provider accepts. Each runs against the provider's own loopback service.

#include "support/qwen/QwenProviderHarness.h"
#include "support/relay/RelayProviderHarness.h"
#include "support/tencent/LoopbackTencentServer.h"

#include "core/base/Uptime.h"
#include "core/providers/qwen/AlibabaLiveTranslateProvider.h"
#include "core/providers/relay/SonvelaBackendProvider.h"
#include "core/providers/tencent/TencentProvider.h"
#include "core/session/ProviderFailureMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace sonvela;
using namespace sonvela::test;

namespace {

namespace Messages = ProviderFailureMessages;

// The time limits the providers are made with here.
struct Limits {
    double sendTimeoutSeconds = 30.0;
    double defaultStopSeconds = 30.0;
};

// One provider and its loopback service, seen through what every row needs.
struct Peer {
    QString name;
    std::function<std::unique_ptr<RealtimeTranslationProvider>(Limits)> make;
    RealtimeProviderConfiguration configuration;
    std::function<void()> stall;
    std::function<void()> resume;
    // Sends a result message that carries this text, with the sentence or response identifier, in
    // frames of at most frameBytes bytes (0: one frame).
    std::function<void(const QString& id, const QString& text, qint64 frameBytes)> sendResult;
    // Results sent in one go that are never finished.
    std::function<void(int count)> flood;
    // What the provider keeps per unfinished result, where it keeps anything.
    std::function<qsizetype(RealtimeTranslationProvider&)> keptPerResult;
    qint64 maximumIncomingMessageBytes = 0;
    // The close code of the client's close frame on the newest connection.
    std::function<std::optional<int>()> clientCloseCode;
    QString sendFailedText;
    QString interruptedText;
};

class RealtimeProviderPeerTest : public ::testing::Test {
protected:
    std::vector<Peer> peers()
    {
        std::vector<Peer> result;

        Peer relayPeer;
        relayPeer.name = QStringLiteral("relay");
        relayPeer.make = [](Limits limits) -> std::unique_ptr<RealtimeTranslationProvider> {
            SonvelaBackendProvider::Options options;
            options.sendTimeoutSeconds = limits.sendTimeoutSeconds;
            options.defaultDrainSeconds = limits.defaultStopSeconds;
            return std::make_unique<SonvelaBackendProvider>(options);
        };
        relayPeer.configuration = relayConfiguration(relay.serverURL());
        relayPeer.stall = [this] { relay.stallReading(); };
        relayPeer.resume = [this] { relay.resumeReading(); };
        relayPeer.sendResult = [this](const QString& id, const QString& text, qint64 frameBytes) {
            relay.perform(RelayAction::inFrames(RelayAction::caption(id, text, false), frameBytes));
        };
        relayPeer.flood = [this](int count) {
            QList<RelayAction> actions;
            for (int i = 0; i < count; ++i)
                actions.append(RelayAction::caption(QStringLiteral("s%1").arg(i), QStringLiteral("半句"), false));
            relay.perform(actions);
        };
        relayPeer.keptPerResult = [](RealtimeTranslationProvider& provider) {
            return static_cast<SonvelaBackendProvider&>(provider).openSentenceCount();
        };
        relayPeer.maximumIncomingMessageBytes = SonvelaBackendProvider::maximumIncomingMessageBytes;
        relayPeer.clientCloseCode = [this] { return relay.connection().closeCode; };
        relayPeer.sendFailedText = Messages::relayAudioSendFailed.toString();
        relayPeer.interruptedText = Messages::relayConnectionInterruptedRetry.toString();
        result.push_back(relayPeer);

        Peer tencentPeer;
        tencentPeer.name = QStringLiteral("tencent");
        const quint16 tencentPort = tencent.port();
        tencentPeer.make = [tencentPort](Limits limits) -> std::unique_ptr<RealtimeTranslationProvider> {
            TranslationClient::Options options;
            options.endpoint.scheme = QStringLiteral("ws");
            options.endpoint.host = QStringLiteral("127.0.0.1");
            options.endpoint.port = tencentPort;
            // A fast clock: the paced upload runs far ahead of real time, so a stalled peer fills up.
            options.uptime = [] { return systemUptime() * 1000.0; };
            options.sendTimeoutSeconds = limits.sendTimeoutSeconds;
            options.defaultStopSeconds = limits.defaultStopSeconds;
            return std::make_unique<TencentProvider>(options);
        };
        tencentPeer.configuration.sourceLanguage = SourceLanguage::english;
        tencentPeer.configuration.targetLanguage = QStringLiteral("zh");
        tencentPeer.configuration.modelID = QStringLiteral("hunyuan-translation-lite");
        tencentPeer.configuration.authentication.value
            = RealtimeProviderAuthentication::Tencent { "1300000001", "AKIDloopback", "loopback-secret-key" };
        tencentPeer.stall = [this] { tencent.stallReading(); };
        tencentPeer.resume = [this] { tencent.resumeReading(); };
        tencentPeer.sendResult = [this](const QString& id, const QString& text, qint64 frameBytes) {
            tencent.perform(TencentAction::inFrames(
                TencentAction::result(id, 0, 100, QStringLiteral("half"), text, false), frameBytes));
        };
        tencentPeer.flood = [this](int count) {
            QList<TencentAction> actions;
            for (int i = 0; i < count; ++i)
                actions.append(TencentAction::result(QString::number(i), i, i + 1, QStringLiteral("half"),
                    QStringLiteral("半句"), false));
            tencent.perform(actions);
        };
        tencentPeer.keptPerResult = [](RealtimeTranslationProvider&) { return qsizetype(0); };
        tencentPeer.maximumIncomingMessageBytes = TranslationClient::maximumIncomingMessageBytes;
        tencentPeer.clientCloseCode = [this] { return tencent.connection().closeCode; };
        tencentPeer.sendFailedText = TranslationClient::audioSendFailedMessage.toString();
        tencentPeer.interruptedText = TranslationClient::connectionInterruptedMessage.toString();
        result.push_back(tencentPeer);

        Peer qwenPeer;
        qwenPeer.name = QStringLiteral("qwen");
        qwenPeer.make = [this](Limits limits) -> std::unique_ptr<RealtimeTranslationProvider> {
            AlibabaLiveTranslateProvider::Options options = loopbackOptions(qwen);
            options.sendTimeoutSeconds = limits.sendTimeoutSeconds;
            options.defaultStopSeconds = limits.defaultStopSeconds;
            return std::make_unique<AlibabaLiveTranslateProvider>(AlibabaLiveTranslateProvider::modelID.toString(),
                options);
        };
        qwenPeer.configuration = qwenConfiguration();
        qwenPeer.stall = [this] { qwen.stallReading(); };
        qwenPeer.resume = [this] { qwen.resumeReading(); };
        qwenPeer.sendResult = [this](const QString& id, const QString& text, qint64 frameBytes) {
            qwen.perform(QwenAction::inFrames(
                QwenAction::json({ { "type", "response.text.text" }, { "response_id", id }, { "text", text } }),
                frameBytes));
        };
        qwenPeer.flood = [this](int count) {
            QList<QwenAction> actions;
            for (int i = 0; i < count; ++i)
                actions.append(QwenAction::json({ { "type", "response.text.text" },
                    { "response_id", QStringLiteral("r%1").arg(i) }, { "text", "半句" } }));
            qwen.perform(actions);
        };
        qwenPeer.keptPerResult = [](RealtimeTranslationProvider& provider) {
            return static_cast<AlibabaLiveTranslateProvider&>(provider).trackedEntryCount();
        };
        qwenPeer.maximumIncomingMessageBytes = AlibabaLiveTranslateProvider::maximumIncomingMessageBytes;
        qwenPeer.clientCloseCode = [this] { return qwen.connection().closeCode; };
        qwenPeer.sendFailedText = Messages::alibabaAudioSendFailed.toString();
        qwenPeer.interruptedText = Messages::alibabaConnectionInterrupted.toString();
        result.push_back(qwenPeer);

        return result;
    }

    // Uploads 2 s chunks into a stalled peer until one stays unsent: the send in progress then waits on
    // the socket. A chunk counts as stuck once no byte of it has been sent for two seconds: a paced
    // upload (Tencent's) sends its frames a fraction of a second apart, so it is never mistaken for one.
    static bool blockUpload(RealtimeTranslationProvider& provider)
    {
        const QByteArray chunk = quietPCM(32000);
        for (int i = 0; i < 2000; ++i) {
            provider.sendAudio(chunk, std::nullopt, std::nullopt);
            const int64_t accepted = provider.queueSnapshot().acceptedBytes;
            int64_t sent = provider.queueSnapshot().sentBytes;
            while (sent != accepted) {
                const auto moved = [&] { return provider.queueSnapshot().sentBytes != sent; };
                if (!runUntil(moved, 2000))
                    return true;
                sent = provider.queueSnapshot().sentBytes;
            }
        }
        return false;
    }

    // Small receive windows: a stalled peer blocks the upload within a few chunks.
    template <typename Server>
    static typename Server::Options smallReceiveWindow()
    {
        typename Server::Options options;
        options.smallReceiveWindow = true;
        return options;
    }

    LoopbackRelayServer relay { smallReceiveWindow<LoopbackRelayServer>() };
    LoopbackTencentServer tencent { smallReceiveWindow<LoopbackTencentServer>() };
    LoopbackQwenServer qwen { smallReceiveWindow<LoopbackQwenServer>() };
};

TEST_F(RealtimeProviderPeerTest, StopWithoutALimitReturnsWithinTheDefaultLimitWhenThePeerStopsReading)
{
    for (const Peer& peer : peers()) {
        SCOPED_TRACE(peer.name.toStdString());
        Limits limits;
        limits.defaultStopSeconds = 1.0;
        std::unique_ptr<RealtimeTranslationProvider> provider = peer.make(limits);
        ProviderRecorder recorder;
        ASSERT_EQ(connectNow(*provider, peer.configuration, recorder), std::nullopt);
        peer.stall();
        ASSERT_TRUE(blockUpload(*provider));

        auto stopped = startStop(*provider, std::nullopt);
        EXPECT_TRUE(runUntil([&] { return stopped->finished; }, 8000));
        EXPECT_FALSE(stopped->drained);
        EXPECT_LT(stopped->seconds, 5.0);
        peer.resume();
        // A stopped provider takes no more audio.
        const int64_t accepted = provider->queueSnapshot().acceptedBytes;
        provider->sendAudio(quietPCM(1600), std::nullopt, std::nullopt);
        EXPECT_EQ(provider->queueSnapshot().acceptedBytes, accepted);
    }
}

TEST_F(RealtimeProviderPeerTest, ASendStuckPastItsDeadlineEndsTheConnectionWithTheSendFailure)
{
    for (const Peer& peer : peers()) {
        SCOPED_TRACE(peer.name.toStdString());
        Limits limits;
        limits.sendTimeoutSeconds = 1.0;
        std::unique_ptr<RealtimeTranslationProvider> provider = peer.make(limits);
        ProviderRecorder recorder;
        ASSERT_EQ(connectNow(*provider, peer.configuration, recorder), std::nullopt);
        peer.stall();
        // The send that blocks fails on its own deadline, while the test is still offering audio.
        blockUpload(*provider);
        EXPECT_TRUE(runUntil([&] { return !recorder.failures.isEmpty(); }, 8000));
        peer.resume();
        runFor(100);
        EXPECT_EQ(recorder.failures, QStringList { peer.sendFailedText });
    }
}

// The cap counts the bytes that arrive, over every frame of a message: a text of three-byte characters
// whose length in characters stays under the cap is still refused, with close code 1009.
TEST_F(RealtimeProviderPeerTest, AnOversizedMessageEndsTheConnectionWithTheProvidersFailureText)
{
    struct Case {
        const char* name;
        std::function<QString(qint64 cap)> text;
        qint64 frameBytes;
    };
    const std::vector<Case> cases = {
        { "one frame", [](qint64 cap) { return QString(cap + 1024, u'x'); }, 0 },
        { "three-byte characters in 3,000-byte frames",
            // A third of the cap in characters and a little more: over the cap in bytes, far under it in
            // characters, and little left for the peer to write once the provider has closed (a peer still
            // writing megabytes to a client that no longer reads never reads the close frame).
            [](qint64 cap) { return QString(cap / 3 + 1024, QChar(0x5B57)); }, 3000 },
    };
    for (const Case& c : cases) {
        for (const Peer& peer : peers()) {
            SCOPED_TRACE(std::string(c.name) + ", " + peer.name.toStdString());
            std::unique_ptr<RealtimeTranslationProvider> provider = peer.make(Limits {});
            ProviderRecorder recorder;
            ASSERT_EQ(connectNow(*provider, peer.configuration, recorder), std::nullopt);
            peer.sendResult(QStringLiteral("1"), QStringLiteral("一句"), 0);
            ASSERT_TRUE(runUntil([&] { return recorder.sentences().size() == 1; }, 10000));

            peer.sendResult(QStringLiteral("2"), c.text(peer.maximumIncomingMessageBytes), c.frameBytes);
            peer.sendResult(QStringLiteral("3"), QStringLiteral("不该出现"), 0);
            ASSERT_TRUE(runUntil([&] { return !recorder.failures.isEmpty(); }, 20000));
            runFor(200);
            EXPECT_EQ(recorder.failures, QStringList { peer.interruptedText });
            ASSERT_EQ(recorder.sentences().size(), 1u);
            EXPECT_EQ(recorder.sentences()[0].targetText, QStringLiteral("一句"));
            // The peer's thread sees the close frame only once it has written the rest of the message it
            // was sending (megabytes in 3,000-byte frames): on two busy cores under the sanitizers that
            // took longer than 5 s. This is the harness's wait, not a limit of the provider's.
            EXPECT_TRUE(runUntil([&] { return peer.clientCloseCode().has_value(); }, 30000));
            EXPECT_EQ(peer.clientCloseCode(), std::optional<int>(QWebSocketProtocol::CloseCodeTooMuchData));
        }
    }
}

TEST_F(RealtimeProviderPeerTest, AFloodOfUnfinishedResultsKeepsTheProvidersStateBounded)
{
    constexpr int kResults = 2000;
    for (const Peer& peer : peers()) {
        SCOPED_TRACE(peer.name.toStdString());
        std::unique_ptr<RealtimeTranslationProvider> provider = peer.make(Limits {});
        ProviderRecorder recorder;
        ASSERT_EQ(connectNow(*provider, peer.configuration, recorder), std::nullopt);
        peer.flood(kResults);
        ASSERT_TRUE(runUntil([&] { return recorder.sentences().size() == kResults; }, 20000));
        EXPECT_TRUE(recorder.failures.isEmpty());
        EXPECT_LT(peer.keptPerResult(*provider), kResults);
    }
}

TEST(RealtimeProviderCaptionTest, TheRelayCutsALongCaptionBeforeItReachesTheTimeline)
{
    LoopbackRelayServer relay;
    SonvelaBackendProvider provider;
    ProviderRecorder recorder;
    ASSERT_EQ(connectNow(provider, relayConfiguration(relay.serverURL()), recorder), std::nullopt);
    // Just under the message cap; an emoji straddles the cut so that no half of it is kept.
    QString text(SonvelaBackendProvider::maximumCaptionLength - 1, u'字');
    text += QStringLiteral("😀") + QString(200000, u'y');
    relay.perform(RelayAction::caption(QStringLiteral("s1"), text, true, text));
    ASSERT_TRUE(runUntil([&] { return recorder.sentences().size() == 1; }));
    const TranslationSentence sentence = recorder.sentences()[0];
    EXPECT_EQ(sentence.targetText, QString(SonvelaBackendProvider::maximumCaptionLength - 1, u'字'));
    EXPECT_EQ(sentence.sourceText, sentence.targetText);
    EXPECT_TRUE(recorder.failures.isEmpty());
}

} // namespace
