// The live public-client run against the loopback account service and the loopback relay, both over TLS
// with certificates this test alone trusts, and the real keyring item in a private keyring.
#include "validation/account/PublicClientValidation.h"

#include "FixtureWav.h"

#include "support/account/AccountTestSupport.h"
#include "support/account/LoopbackAccountServer.h"
#include "support/core/EventLoop.h"
#include "support/relay/LoopbackRelayServer.h"
#include "support/secrets/PrivateKeyring.h"
#include "support/websocket/LoopbackWebSocketServer.h"

#include "core/account/AccountClient.h"
#include "core/providers/relay/SonvelaBackendProvider.h"
#include "platform/secrets/AccountKeychain.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace sonvela::test {
namespace {

// This is evaluated once during static initialization. Each test asserts it first, before any
// AccountKeychain save or load.
const bool kInsidePrivateKeyring = runInsidePrivateKeyring();

// The reserved .invalid domain means this address cannot belong to a real mailbox.
const QString email = QStringLiteral("listener@fixture.invalid");

// A failed open records a non-fatal failure and returns empty bytes. The certificate or key built
// from those bytes is then empty.
QByteArray fixtureFile(const QString& path)
{
    QFile file(QStringLiteral(SONVELA_FIXTURES_DIR "/") + path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// This process trusts the test authority and the relay's own certificate; nothing else does.
void trustLoopbackCertificates()
{
    // The configuration starts from the process default and is written back as the new default.
    // The LoopbackWorld that each test builds afterwards therefore connects with these extra
    // authorities, and every call adds them again.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromData(fixtureFile(QStringLiteral("loopback-tencent-tls/ca.pem"))));
    configuration.addCaCertificates(QSslCertificate::fromData(fixtureFile(QStringLiteral("loopback-relay-tls/certificate.pem"))));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

// How the run ended.
struct RunOutcome {
    // finished is set on success and on failure alike. An empty failure string together with
    // finished means the run succeeded.
    bool finished = false;
    QString failure;
};

// Exceptions derived from std::exception become failure text rather than escaping the coroutine.
// finished is set only after the task has ended. The shared_ptr lets runAgainst poll the same
// outcome that the coroutine writes.
QCoro::Task<void> keep(QCoro::Task<void> task, std::shared_ptr<RunOutcome> outcome)
{
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        outcome->failure = QString::fromUtf8(error.what());
    }
    outcome->finished = true;
}

// The two loopback services and the run's seams pointing at them.
struct LoopbackWorld {
    LoopbackAccountServer account;
    QUrl accountOrigin;
    LoopbackRelayServer relay { LoopbackRelayServer::Options { .secure = true } };
    QString refreshToken;

    // Listening on port 0 lets the system pick a free port, and the origin is built from the port
    // actually bound. Signing in first, then saving the refresh token in the keychain, gives the
    // run a saved account to restore instead of a fresh sign-in.
    LoopbackWorld()
    {
        account.sslSetup(QSslCertificate(fixtureFile(QStringLiteral("loopback-tencent-tls/server.pem")), QSsl::Pem),
            QSslKey(fixtureFile(QStringLiteral("loopback-tencent-tls/server-key.pem")), QSsl::Rsa, QSsl::Pem));
        const quint16 port = account.listen(QHostAddress(QHostAddress::LocalHost), 0);
        accountOrigin = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port));
        refreshToken = account.signIn(email);
        AccountKeychain().save(refreshToken);
        // The relay closes a session only when the test has booked its debit.
        relay.setStopReply({});
    }

    // This starts from the default services and replaces only two seams: the account client
    // factory and the relay URL.
    PublicClientValidation::Services services()
    {
        PublicClientValidation::Services services = PublicClientValidation::defaultServices();
        const QUrl origin = accountOrigin;
        services.makeAccountClient = [origin] {
            // The client keeps its public origin; the transport carries each request to the loopback service.
            auto network = std::make_shared<LoopbackTransport>();
            network->loopbackOrigin = origin;
            const AccountTransport loopback = network->transport();
            // The wrapping lambda holds the LoopbackTransport by shared_ptr, so that object lives
            // as long as the transport the client owns.
            AccountTransport transport = [network, loopback](AccountRequest request, CancellationToken token) {
                return loopback(std::move(request), std::move(token));
            };
            return std::make_unique<AccountClient>(std::make_shared<AccountKeychain>(), AccountClient::Clock {}, std::move(transport));
        };
        const QUrl relayURL = relay.serverURL();
        // The client argument is ignored, so every tier connects to the loopback relay.
        services.relayServerURL = [relayURL](const AccountClient&) { return relayURL; };
        return services;
    }

    // remaining_ms and available_ms are both recomputed as granted_ms minus the new used_ms. For
    // example, two tier debits of 10000 raise used_ms by 20000 and lower both remaining fields by
    // 20000.
    void debit(qint64 milliseconds)
    {
        const qint64 used = account.balance.value(u"used_ms").toInteger() + milliseconds;
        const qint64 remaining = account.balance.value(u"granted_ms").toInteger() - used;
        account.balance.insert(QStringLiteral("used_ms"), used);
        account.balance.insert(QStringLiteral("remaining_ms"), remaining);
        account.balance.insert(QStringLiteral("available_ms"), remaining);
    }
};

// Plays the relay's side of each tier while the run goes on: one final caption once audio flows, and
// after "stop" the debit of the audio received, then "stopped".
struct RelayScript {
    // The default of 10000 ms matches the 10 s of audio each tier sends. A different value makes
    // the run's debit check fail.
    explicit RelayScript(LoopbackWorld& onWorld, qint64 debit = 10000)
        : world(onWorld)
        , debitPerTier(debit)
    {
    }

    LoopbackWorld& world;
    qint64 debitPerTier;
    // Instead of a caption, the relay reports this error once audio flows.
    std::optional<QString> failWith;
    // captioned and settled count the connections already served. Comparing them with
    // connectionCount gives each connection exactly one caption or error and one settlement, even
    // though step runs on every poll.
    int captioned = 0;
    int settled = 0;

    // The 32000-byte threshold is one second of 16 kHz mono 16-bit audio. When failWith is set and
    // the error has just been sent, the early return skips both the caption and the settlement for
    // that connection. The caption branch and the settlement branch can both run in the same call.
    void step()
    {
        const int connections = world.relay.connectionCount();
        if (failWith && captioned < connections && world.relay.check([](const RelayConnectionRecord& r) { return r.audio.size() >= 32000; })) {
            world.relay.perform(RelayAction::error(*failWith));
            ++captioned;
            return;
        }
        if (captioned < connections && world.relay.check([](const RelayConnectionRecord& r) { return r.audio.size() >= 32000; })) {
            world.relay.perform(RelayAction::caption(QStringLiteral("s1"), QStringLiteral("字幕原文不应写入报告"), true));
            ++captioned;
        }
        if (settled < connections && world.relay.check([](const RelayConnectionRecord& r) { return r.stopReceived; })) {
            world.debit(debitPerTier);
            world.relay.perform(RelayAction::stopped());
            ++settled;
        }
    }
};

// Runs the mode's operation to its end with the relay played by the script; stdout is captured.
RunOutcome runAgainst(LoopbackWorld& world, RelayScript& script, const QString& directory, const QString& wav,
    std::string& printed)
{
    // Capture starts before the run is launched, so every line the run prints lands in printed.
    auto outcome = std::make_shared<RunOutcome>();
    testing::internal::CaptureStdout();
    keep(PublicClientValidation::run(directory, wav, world.services()), outcome);
    // The script is stepped before the check on each poll, so the relay answers while the run is
    // still waiting. The limit of 90000 matches the 90 s in the failure message.
    const bool ended = runUntil([&] {
        script.step();
        return outcome->finished;
    }, 90000);
    // The captured text is collected even after a timeout, which ends the capture either way.
    printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ended) << "the run did not end within 90 s";
    return *outcome;
}

// Masking with 07777 keeps the permission bits plus the setuid, setgid and sticky bits, and drops
// the file-type bits. If stat fails, the zeroed struct gives 0.
mode_t modeBits(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

// The QFile is closed when it goes out of scope at return, so the bytes are flushed before the run
// reads the path. The result of write is not checked.
QString writeWav(const QTemporaryDir& home)
{
    const QString path = home.filePath(QStringLiteral("speech.wav"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(standardWav());
    return path;
}

// One run covers both tiers end to end. The test checks the printed summary, the report's contents
// and permissions, and what the relay, the account service and the keychain saw.
TEST(PublicClientLoopback, RestoresStreamsBothTiersAndChecksTheDebitsAgainstTheServices)
{
    ASSERT_TRUE(kInsidePrivateKeyring);
    trustLoopbackCertificates();
    LoopbackWorld world;
    RelayScript script { world };
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/public"));
    std::string printed;
    const RunOutcome outcome = runAgainst(world, script, directory, writeWav(home), printed);
    ASSERT_EQ(outcome.failure, QString());
    EXPECT_EQ(QString::fromStdString(printed),
        QStringLiteral("standard: captions=1, finals=1, ended=true, failure=false\n"
                       "advanced: captions=1, finals=1, ended=true, failure=false\n"
                       "公网原生客户端通过：原账号恢复、两档字幕、20秒扣减、重新读取钥匙串恢复均通过。\n"));

    // The report: fixed values, the public origin, no token and no subtitle text; readable by the user alone.
    const QString reportPath = directory + QStringLiteral("/public-client.json");
    QFile reportFile(reportPath);
    ASSERT_TRUE(reportFile.open(QIODevice::ReadOnly));
    const QByteArray reportBytes = reportFile.readAll();
    const QJsonObject report = QJsonDocument::fromJson(reportBytes).object();
    EXPECT_EQ(report.keys(), QStringList({ "grant_preserved", "origin", "passed", "results", "same_account_restored",
                                 "tokens_or_subtitles_recorded", "total_debited_ms" }));
    EXPECT_EQ(report.value("origin").toString(), AccountClient::publicOrigin().toString());
    EXPECT_EQ(report.value("passed"), QJsonValue(true));
    EXPECT_EQ(report.value("same_account_restored"), QJsonValue(true));
    EXPECT_EQ(report.value("grant_preserved"), QJsonValue(true));
    EXPECT_EQ(report.value("tokens_or_subtitles_recorded"), QJsonValue(false));
    // 20000 is the sum of the two tier debits of 10000 played by the script.
    EXPECT_EQ(report.value("total_debited_ms"), QJsonValue(20000));
    const QJsonArray results = report.value("results").toArray();
    ASSERT_EQ(results.size(), 2);
    for (int index = 0; index < 2; ++index) {
        const QJsonObject result = results.at(index).toObject();
        EXPECT_EQ(result.value("tier").toString(), index == 0 ? u"standard" : u"advanced");
        EXPECT_EQ(result.value("audio_ms"), QJsonValue(10000));
        EXPECT_EQ(result.value("debited_ms"), QJsonValue(10000));
        EXPECT_EQ(result.value("final_count"), QJsonValue(1));
    }
    // Loopback tokens carry these prefixes, as the Bearer check below shows, so finding either
    // prefix in the raw bytes would mean a token leaked into the report.
    EXPECT_FALSE(reportBytes.contains("refresh-"));
    EXPECT_FALSE(reportBytes.contains("access-"));
    EXPECT_FALSE(reportBytes.contains("字幕原文"));
    EXPECT_EQ(modeBits(reportPath), 0600);
    EXPECT_EQ(modeBits(directory), 0700);

    // What the services saw: one connection per tier in order, each with the bearer token, the tier and
    // exactly 10 s of audio; two restores, and the keyring holding the newest rotation.
    ASSERT_EQ(world.relay.connectionCount(), 2);
    for (int index = 0; index < 2; ++index) {
        const RelayConnectionRecord record = world.relay.connection(index);
        ASSERT_TRUE(record.start.has_value());
        EXPECT_EQ(record.start->value("model").toString(), index == 0 ? u"standard" : u"advanced");
        EXPECT_TRUE(record.header("Authorization").value_or(QByteArray()).startsWith("Bearer access-"));
        // 320000 bytes is 10 s at 32000 bytes per second, the same span as 100 slices of 3200
        // bytes.
        EXPECT_EQ(record.audio.size(), 320000);
        EXPECT_TRUE(record.stopReceived);
        EXPECT_TRUE(record.violations.isEmpty()) << record.violations.join(u'\n').toStdString();
    }
    // Two refresh calls match the two restores named in the printed summary.
    EXPECT_EQ(world.account.count(QStringLiteral("/v1/auth/refresh")), 2);
    const std::optional<QString> stored = AccountKeychain().load();
    ASSERT_TRUE(stored.has_value());
    // The saved token must differ from the one stored at sign-in and still be active on the
    // service, so the latest rotation was persisted.
    EXPECT_NE(*stored, world.refreshToken);
    EXPECT_TRUE(world.account.isRefreshTokenActive(*stored));
}

// A debit of 9999 instead of 10000 must stop the run after the first tier, with the mismatch
// message and no report.
TEST(PublicClientLoopback, ATierThatDebitsOneMillisecondTooLittleFailsWithoutAReport)
{
    ASSERT_TRUE(kInsidePrivateKeyring);
    trustLoopbackCertificates();
    LoopbackWorld world;
    RelayScript script { world, 9999 };
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/public"));
    std::string printed;
    const RunOutcome outcome = runAgainst(world, script, directory, writeWav(home), printed);
    EXPECT_EQ(outcome.failure, QStringLiteral("测试额度扣减不一致"));
    EXPECT_EQ(QString::fromStdString(printed), QStringLiteral("standard: captions=1, finals=1, ended=true, failure=false\n"));
    EXPECT_EQ(world.relay.connectionCount(), 1); // the second tier never started
    EXPECT_FALSE(QFileInfo::exists(directory + QStringLiteral("/public-client.json")));
}

// The relay reports "internal" once a second of audio has arrived. The run must fail, print
// nothing, use only one connection and write no report.
TEST(PublicClientLoopback, ARelayFailureWhileAudioIsSentStopsTheTierAtTheNextSlice)
{
    ASSERT_TRUE(kInsidePrivateKeyring);
    trustLoopbackCertificates();
    LoopbackWorld world;
    RelayScript script { world };
    script.failWith = QStringLiteral("internal");
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/public"));
    std::string printed;
    const RunOutcome outcome = runAgainst(world, script, directory, writeWav(home), printed);
    EXPECT_EQ(outcome.failure, QStringLiteral("公网字幕链路失败"));
    EXPECT_EQ(printed, std::string());
    ASSERT_EQ(world.relay.connectionCount(), 1);
    // The provider was let go: the relay got well under the 10 s of audio and no "stop".
    EXPECT_TRUE(runUntil([&] { return world.relay.connection().disconnected; }));
    EXPECT_LT(world.relay.connection().audio.size(), 320000);
    EXPECT_FALSE(world.relay.connection().stopReceived);
    EXPECT_FALSE(QFileInfo::exists(directory + QStringLiteral("/public-client.json")));
}

} // namespace
} // namespace sonvela::test
