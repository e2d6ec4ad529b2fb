// One relay session from start to stop with the real parts: the capture of the private sound server's
// audio, the local voice monitor, the relay provider against the loopback relay, and the account signed
// in at the loopback account service.

#include "app/model/AppModel.h"
#include "app/session/ModelAccountFlow.h"
#include "app/session/SessionController.h"
#include "core/account/AccountClient.h"
#include "core/history/SubtitleHistoryLibrary.h"
#include "core/history/SubtitleSessionArchive.h"
#include "core/providers/relay/SonvelaBackendProvider.h"
#include "platform/pulse/AudioCapture.h"
#include "support/account/AccountTestSupport.h"
#include "support/account/LoopbackAccountServer.h"
#include "support/core/VoiceTestSupport.h"
#include "support/model/ModelHarness.h"
#include "support/relay/LoopbackRelayServer.h"
#include "support/sound/CaptureTestSupport.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QRegularExpression>

#include <QScopeGuard>
#include <gtest/gtest.h>

namespace sonvela::test {
namespace {

// The model's account for the session, with the loopback relay's address in place of the account
// service's (the two run as separate loopback servers here).
class RelayAddressedAccount final : public SessionAccountFlow {
public:
    // Wraps a ModelAccountFlow over the same model, so readiness, balance, profile and token calls
    // reach the loopback account service through the model's own account client, while the
    // controller opens its relay connection at the address given here.
    RelayAddressedAccount(AppModel* model, QUrl relay)
        : m_inner(model)
        , m_relay(std::move(relay))
    {
    }
    // Every override except baseURL forwards unchanged to m_inner, so the session sees the model's
    // real account state and token refresh.
    bool accountReady() const override { return m_inner.accountReady(); }
    QCoro::Task<void> updateMe(CancellationToken token) override { return m_inner.updateMe(std::move(token)); }
    void syncAccountState() override { m_inner.syncAccountState(); }
    std::optional<int64_t> availableMs() const override { return m_inner.availableMs(); }
    QCoro::Task<void> refreshAccountBalance() override { return m_inner.refreshAccountBalance(); }
    QCoro::Task<QString> validAccessToken(CancellationToken token) override { return m_inner.validAccessToken(std::move(token)); }
    // The one changed answer: the relay's loopback address. The account service keeps its own
    // origin through the AccountClient built on the loopback transport below.
    QUrl baseURL() const override { return m_relay; }

private:
    ModelAccountFlow m_inner;
    QUrl m_relay;
};

// Reads a JSON Lines file into one object per non-empty line. With nested set, each row is
// replaced by its object under that key. A missing or unopenable file yields an empty vector. A
// line that does not parse as a JSON object becomes an empty object rather than being skipped, and
// so still counts as a row.
std::vector<QJsonObject> jsonLines(const QString& path, const char* nested = nullptr)
{
    std::vector<QJsonObject> rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    // A file ending in a newline splits into an empty last piece; the isEmpty check drops it along
    // with any blank line.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        rows.push_back(nested ? object.value(QLatin1String(nested)).toObject() : object);
    }
    return rows;
}

// Drops the time in front of each log line by keeping what follows the first double-space
// separator, e.g. "12:03:04  采集已停止" becomes "采集已停止"; a line without that separator gives an empty
// string.
QStringList messagesOf(const QStringList& logs)
{
    QStringList messages;
    for (const QString& line : logs)
        messages.append(line.section(QStringLiteral("  "), 1));
    return messages;
}

TEST(SessionEndToEndTest, ARelaySessionFromStartToStop)
{
    // The speech fixture is played into the sound server with paplay; without that binary nothing
    // reaches the capture, so the test ends here.
    ASSERT_FALSE(capture::paplayPath().isEmpty());
    QTemporaryDir directory;
    // The history archive lives under the data home: a folder of this run's own, so that sessions saved by
    // earlier runs on the same home are not counted.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // The scope guard puts the previous value back when the test function returns, including the
    // early return of a failed ASSERT.
    qputenv("XDG_DATA_HOME", directory.filePath(QStringLiteral("data")).toUtf8());
    const auto restoreDataHome = qScopeGuard([dataHome] { qputenv("XDG_DATA_HOME", dataHome); });
    LoopbackAccountServer accountServer;
    // 3600000 ms is one hour granted and available, with nothing used, so no balance check stops
    // the session.
    accountServer.balance = { { "granted_ms", 3600000 }, { "used_ms", 0 }, { "remaining_ms", 3600000 },
        { "available_ms", 3600000 } };
    LoopbackRelayServer relay;
    // The relay answers the session's start message with ready, so the connection reaches its
    // ready state without further scripting.
    relay.setStartReply({ RelayAction::ready() });

    ModelHarness models;
    // Stores tokens issued by the loopback account service, so restoreAccount below finds a
    // signed-in account.
    models.tokenStore->setStored(accountServer.signIn(QStringLiteral("listener@example.com")));
    AppModel::Options modelOptions;
    modelOptions.preferences = models.openStore();
    modelOptions.sourceProbe = models.probe;
    modelOptions.typesetter = std::make_shared<DeterministicTypesetter>();
    const auto network = std::make_shared<LoopbackTransport>(LoopbackTransport { accountServer.origin(), {} });
    modelOptions.account = std::make_shared<AccountClient>(models.tokenStore, AccountClient::Clock {}, network->transport());
    // The capture and provider are the real ones; the provider factory ignores the id and name it
    // is given, so every provider the model asks for is a relay provider.
    modelOptions.captureFactory = [] { return std::make_shared<AudioCapture>(); };
    modelOptions.providerFactory = [](RealtimeProviderID, const QString&) {
        return std::make_shared<SonvelaBackendProvider>();
    };
    AppModel model(std::move(modelOptions));
    model.setProvider(RealtimeProviderID::sonvela);
    model.restoreAccount();
    // The controller's start needs a ready account, so the model's restore must finish first.
    ASSERT_TRUE(runUntil([&model] { return model.accountReady(); }, 10000));

    // The variable is set only around fromEnvironment and unset right after, so the trace created
    // here writes trace.jsonl without the variable staying in the environment for later code.
    qputenv(DiagnosticTrace::environmentVariable, directory.filePath(QStringLiteral("trace.jsonl")).toUtf8());
    std::shared_ptr<DiagnosticTrace> trace = DiagnosticTrace::fromEnvironment();
    qunsetenv(DiagnosticTrace::environmentVariable);
    ASSERT_NE(trace, nullptr);
    const QString healthDirectory = directory.filePath(QStringLiteral("health"));

    SessionController::Options options;
    options.account = std::make_shared<RelayAddressedAccount>(&model, relay.serverURL());
    options.history = &model.historyLibrary();
    // Health samples go to their own folder, which is read back as *.jsonl files after the stop.
    options.healthLog = std::make_shared<HealthDiagnosticLog>(healthDirectory, HealthDiagnosticLog::Limits::application());
    options.trace = trace;
    options.voiceRuntimeURL = QUrl::fromLocalFile(bundledRuntimePath());
    options.voiceModelURL = QUrl::fromLocalFile(bundledModelPath());
    SessionController controller(&model, options);

    // No source language is set, so the start is expected to end waiting for voice with the
    // capture running, and not yet connected to the relay.
    ASSERT_TRUE(capture::runTask(controller.start(), 20000).finished);
    ASSERT_TRUE(model.running());
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.status(), QStringLiteral("等待人声，随后自动识别语种"));
    EXPECT_EQ(model.sourceStatus(), QStringLiteral("正在捕获系统音频"));

    // Speech played into the sound server: its first sound opens the relay connection.
    capture::Player player(capture::paplayPath(), capture::lowLatencyPlayback(capture::fixture(QStringLiteral("speech.wav"))));
    ASSERT_TRUE(player.started());
    ASSERT_TRUE(runUntil([&model] { return model.session().translator != nullptr; }, 15000));
    // At 16 kHz mono PCM16, the target format logged below, a second of audio is 16000 × 2 = 32000
    // bytes, so the captions are sent only after the relay has received more than about a second
    // of sound.
    ASSERT_TRUE(runUntil([&relay] { return relay.check([](const RelayConnectionRecord& record) { return record.audio.size() > 32000; }); }, 15000));
    // A partial and then a final caption share the id s1; only the final is expected in the
    // history, so the wait is for exactly one entry.
    relay.perform({ RelayAction::progress(500), RelayAction::caption(QStringLiteral("s1"), QStringLiteral("你好"), false, QStringLiteral("hello")),
        RelayAction::caption(QStringLiteral("s1"), QStringLiteral("你好，世界。"), true, QStringLiteral("hello world")) });
    ASSERT_TRUE(runUntil([&model] { return model.subtitleHistory().size() == 1; }, 10000));
    const QString sessionID = model.session().subtitleSessionID;
    // History ids join the model's subtitle session id and the relay's sentence id with a colon,
    // e.g. "<session id>:s1".
    EXPECT_EQ(model.subtitleHistory().front().id, sessionID + QStringLiteral(":s1"));
    EXPECT_EQ(model.subtitleHistory().front().text, QStringLiteral("你好，世界。"));
    ASSERT_FALSE(model.subtitleLines().isEmpty());
    EXPECT_EQ(model.subtitleLines().back().text, QStringLiteral("你好，世界。"));
    EXPECT_EQ(model.sourcePreview(), QStringLiteral("hello world"));
    EXPECT_TRUE(model.status().startsWith(QStringLiteral("正在翻译")) || model.status().startsWith(QStringLiteral("翻译已开始")))
        << model.status().toStdString();
    const QStringList running = messagesOf(model.logs());
    EXPECT_EQ(running.value(0), QStringLiteral("音频来源：系统音频"));
    // The capture's first buffer is told of from its own thread: on a loaded machine its line may come before
    // the start's own.
    EXPECT_TRUE(running.mid(1, 2).contains(QStringLiteral("采集已启动，目标格式：16 kHz / 单声道 / PCM16")))
        << running.join(QLatin1Char('\n')).toStdString();
    // The packet line is expected for the first packet or for a count ending in 00 (1, 100, 200,
    // …), with the volume as a whole percentage.
    EXPECT_FALSE(running.filter(QRegularExpression(QStringLiteral("^PCM 持续到达：(1|\\d+00) 包，音量 \\d+%$"))).isEmpty())
        << running.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(running.contains(QStringLiteral("翻译会话已就绪（自动识别 → 中文，Quillory／") + model.currentModelID()
        + QStringLiteral("）")))
        << running.join(QLatin1Char('\n')).toStdString();

    player.waitUntilFinished(15000);
    // The on-device voice detector reports once its model has loaded on its worker, which a loaded machine
    // may take longer for than the speech lasts: the session stops once it has.
    EXPECT_TRUE(runUntil([&model] { return model.session().translationHealth.detectorAvailable(); }, 120000))
        << "the on-device voice detector did not become available";
    // The stop is expected to clear the screen lines and the preview, go idle and log the
    // capture's stop as the last line.
    ASSERT_TRUE(capture::runTask(controller.stop(), 30000).finished);
    EXPECT_FALSE(model.running());
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.status(), QStringLiteral("已停止"));
    EXPECT_EQ(model.activityState(), TranslationActivityState::idle);
    EXPECT_TRUE(model.subtitleLines().isEmpty());
    EXPECT_TRUE(model.sourcePreview().isEmpty());
    EXPECT_EQ(messagesOf(model.logs()).last(), QStringLiteral("采集已停止"));
    // The relay saw the provider's stop, and the start message asked for automatic source language
    // since none was set.
    EXPECT_TRUE(relay.connection().stopReceived);
    EXPECT_EQ(relay.connection().start->value(QStringLiteral("source_language")).toString(), QStringLiteral("auto"));
    EXPECT_GE(accountServer.count(QStringLiteral("/v1/me")), 2);

    // The trace: one run from "session_start" to "session_stop", every row of it.
    const std::vector<QJsonObject> rows = jsonLines(directory.filePath(QStringLiteral("trace.jsonl")));
    QStringList events;
    for (const QJsonObject& row : rows)
        events.append(row.value(QStringLiteral("event")).toString());
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.first(), QStringLiteral("session_start"));
    EXPECT_EQ(events.last(), QStringLiteral("session_stop"));
    for (const char* expected : { "capture_started", "capture_packet", "translation_connect_started",
             "translation_session_ready", "translation_audio_sent", "translation_sentence", "subtitle_lines_published",
             "source_preview_published", "local_voice_availability" })
        EXPECT_TRUE(events.contains(QLatin1String(expected))) << expected;
    // Capture starts before the connect, because in automatic-language mode the first sound opens
    // the relay connection.
    EXPECT_LT(events.indexOf(QStringLiteral("capture_started")), events.indexOf(QStringLiteral("translation_connect_started")));
    // Every row, the start and the stop included, carries the id of the first row, so the trace
    // holds a single run.
    const QString runID = rows.front().value(QStringLiteral("session_id")).toString();
    for (const QJsonObject& row : rows)
        EXPECT_EQ(row.value(QStringLiteral("session_id")).toString(), runID);
    EXPECT_EQ(rows.back().value(QStringLiteral("reason")).toString(), QStringLiteral("user_stop"));
    // The stop row's packet_count equals the model's count after the stop, so no packet was
    // counted after that row was written.
    EXPECT_EQ(rows.back().value(QStringLiteral("packet_count")).toInteger(), model.session().packetCount);

    // The health log: samples of the session, ending with the stop.
    std::vector<QJsonObject> health;
    const QDir healthDir(healthDirectory);
    // The files are listed by name, so the samples are appended in name order and health.back() is
    // the last sample of the last file.
    for (const QString& name : healthDir.entryList({ QStringLiteral("*.jsonl") }, QDir::Files, QDir::Name)) {
        for (const QJsonObject& sample : jsonLines(healthDir.filePath(name), "sample"))
            health.push_back(sample);
    }
    ASSERT_GE(health.size(), 2u);
    EXPECT_EQ(health.back().value(QStringLiteral("event")).toString(), QStringLiteral("stopped"));
    EXPECT_EQ(health.back().value(QStringLiteral("phase")).toString(), QStringLiteral("idle"));
    // At least one sample was taken while the relay connection was up.
    EXPECT_TRUE(std::any_of(health.begin(), health.end(), [](const QJsonObject& sample) {
        return sample.value(QStringLiteral("phase")).toString() == QStringLiteral("connected");
    }));

    // The history: the finished session with its one line, on disk under the account's owner key.
    ASSERT_TRUE(capture::runTask(model.historyLibrary().flush()).finished);
    ASSERT_TRUE(runUntil([&model] { return model.historyLibrary().sessions().size() == 1; }, 15000));
    const SavedSubtitleSession saved = model.historyLibrary().sessions().front();
    EXPECT_EQ(saved.outcome, SavedSubtitleSession::Outcome::finished);
    bool onDisk = false;
    // Searches every file under the archive folder, now inside the temporary data home, for the
    // final caption's text, so the line must have been written to disk and not only kept in
    // memory.
    QDirIterator files(SubtitleSessionArchive::defaultDirectory(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(QStringLiteral("你好，世界。")))
            onDisk = true;
    }
    EXPECT_TRUE(onDisk);
}

} // namespace
} // namespace sonvela::test
