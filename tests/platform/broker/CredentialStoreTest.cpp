#include "app/model/AppModel.h"
#include "app/model/CredentialSaver.h"
#include "app/shell/PrepareEvalCredentialsMode.h"
#include "platform/broker/CredentialStore.h"
#include "core/async/SerialQueueReaper.h"
#include "support/core/EventLoop.h"
#include "support/core/QStringPrinter.h"
#include "support/secrets/PrivateKeyring.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>

namespace sonvela {
namespace {

QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// A data home of its own with a broker (the real one or a stand-in) installed at the fixed place.
class BrokerPlace {
public:
    BrokerPlace()
    {
        // Under /tmp: a root-owned sticky folder, then a folder of our own.
        root = m_folder.path();
        folder = root + QStringLiteral("/sonvela-libexec");
        executable = CredentialStore::executable(folder);
    }

    void install(const QString& program, const QByteArray& behaviour = {})
    {
        QDir().mkpath(folder);
        ::chmod(folder.toLocal8Bit().constData(), 0700);
        QFile::remove(executable);
        EXPECT_TRUE(QFile::copy(program, executable));
        ::chmod(executable.toLocal8Bit().constData(), 0755);
        if (!behaviour.isEmpty()) {
            QFile file(folder + QStringLiteral("/behaviour"));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(behaviour);
        }
    }

    // The application's data folder beside the broker's, made as the application makes it.
    QString dataFolder() const
    {
        const QString path = root + QStringLiteral("/Sonvela");
        QDir().mkpath(path);
        ::chmod(path.toLocal8Bit().constData(), 0700);
        return path;
    }

    CredentialStore::Options options(double timeoutSeconds = 10) const
    {
        CredentialStore::Options options;
        options.folder = folder;
        options.expectedDigest = sha256Of(executable);
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        if (!bus.isEmpty())
            options.sessionBusAddress = bus;
        options.timeoutSeconds = timeoutSeconds;
        return options;
    }

    bool ran() const { return QFile::exists(folder + QStringLiteral("/ran")); }

    QString root;
    QString folder;
    QString executable;

private:
    QTemporaryDir m_folder { QStringLiteral("/tmp/sonvela-broker-XXXXXX") };
};

QString failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const CredentialError& error) {
        return error.errorDescription();
    } catch (const std::exception& error) {
        return QStringLiteral("other: ") + QString::fromUtf8(error.what());
    }
    return QStringLiteral("no failure");
}

// The whole program runs in a private D-Bus session with its own Secret Service.
const bool kInsidePrivateKeyring = test::runInsidePrivateKeyring();

// Set once a case of this process has stored credentials in the private keyring, which every case of the
// process shares.
bool gKeyringHoldsCredentials = false;

const QString kStandIn = QStringLiteral(SONVELA_BROKER_STANDIN);
const QString kBroker = QStringLiteral(SONVELA_BROKER);

TEST(CredentialStore, RefusesABrokerItCannotTrustWithoutStartingIt)
{
    struct Case {
        const char* name;
        std::function<void(BrokerPlace&, CredentialStore::Options&)> arrange;
        QString message;
    };
    const QString notInstalled = QStringLiteral("凭证代理未安装或签名无效");
    const QString pathUnsafe = QStringLiteral("凭证代理安装路径异常");
    const std::vector<Case> cases = {
        { "nothing installed", [](BrokerPlace& place, auto&) { QFile::remove(place.executable); }, notInstalled },
        { "a folder on the path is a link",
            [](BrokerPlace& place, auto& options) {
                QDir().rename(place.folder, place.root + "/Real");
                QFile::link(place.root + "/Real", place.folder);
                options.folder = place.folder;
            },
            pathUnsafe },
        { "the executable is a link",
            [](BrokerPlace& place, auto&) {
                QFile::rename(place.executable, place.folder + "/real");
                QFile::link(place.folder + "/real", place.executable);
            },
            pathUnsafe },
        { "a group-writable folder", [](BrokerPlace& place, auto&) { ::chmod(place.folder.toLocal8Bit().constData(), 0770); },
            notInstalled },
        { "a world-writable executable", [](BrokerPlace& place, auto&) { ::chmod(place.executable.toLocal8Bit().constData(), 0757); },
            notInstalled },
        { "another digest", [](BrokerPlace&, auto& options) { options.expectedDigest = QByteArray(64, 'a'); }, notInstalled },
        { "a malformed pinned digest", [](BrokerPlace&, auto& options) { options.expectedDigest = "not-a-digest"; },
            QStringLiteral("凭证代理签名要求无效") },
        { "a directory in the executable's place",
            [](BrokerPlace& place, auto&) {
                QFile::remove(place.executable);
                QDir().mkpath(place.executable);
            },
            notInstalled },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrokerPlace place;
        place.install(kStandIn, "mark");
        CredentialStore::Options options = place.options();
        c.arrange(place, options);
        for (const char* command : { "load", "save", "prepare-eval-credentials" })
            EXPECT_EQ(failureOf([&] { CredentialStore::invoke(QString::fromLatin1(command), std::nullopt, options); }), c.message);
        EXPECT_EQ(failureOf([&] { CredentialStore::load(options); }), c.message);
        EXPECT_FALSE(place.ran());
        EXPECT_FALSE(QFile::exists(place.root + "/Real/ran"));
    }
}

TEST(CredentialStore, RunsTheBrokerWithOnlyItsCommandWordAndTheBusAddress)
{
    BrokerPlace place;
    place.install(kStandIn, "environment");
    CredentialStore::Options options = place.options();
    options.sessionBusAddress = QByteArray("unix:path=/tmp/some-bus");
    CredentialStore::Invocation result = CredentialStore::invoke(QStringLiteral("load"), std::nullopt, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardOutput, QByteArray("2 load\nDBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/some-bus\n"));
    options.sessionBusAddress.reset();
    result = CredentialStore::invoke(QStringLiteral("save"), QByteArray("{}"), options);
    EXPECT_EQ(result.standardOutput, QByteArray("2 save\n"));
}

TEST(CredentialStore, ExchangesLargeInputAndOutputWithoutDeadlock)
{
    BrokerPlace place;
    place.install(kStandIn, "echo");
    QByteArray input(900 * 1024, '\0');
    for (qsizetype index = 0; index < input.size(); ++index)
        input[index] = static_cast<char>('a' + index % 26);
    const CredentialStore::Invocation result = CredentialStore::invoke(QStringLiteral("save"), input, place.options());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardOutput, input);
}

TEST(CredentialStore, BrokerFailuresBecomeTheirMessages)
{
    struct Case {
        const char* behaviour;
        std::function<void(const CredentialStore::Options&)> action;
        QString message;
        // Only a broker that never ends runs into the store's limit, so only it gets a short one; a
        // broker that ends by itself gets the ordinary limit, so that a slow start on a busy machine is
        // not taken for a hang.
        bool endsByItself = true;
    };
    const TencentCredentials credentials { "1250000000", "AKID", "secret" };
    auto load = [](const CredentialStore::Options& options) { CredentialStore::load(options); };
    auto save = [&](const CredentialStore::Options& options) { CredentialStore::save(credentials, options); };
    const std::vector<Case> cases = {
        { "message", load, QStringLiteral("调用方不是正式安装的 Sonvela") },
        { "silent-failure", load, QStringLiteral("凭证代理失败（状态 3）") },
        { "silent-failure", save, QStringLiteral("凭证代理失败（状态 3）") },
        { "nothing-stored", save, QStringLiteral("凭证代理失败（状态 10）") },
        { "invalid-json", load, QStringLiteral("凭证代理失败（状态 0）") },
        { "signal", load, QStringLiteral("凭证代理异常结束") },
        { "hang", load, QStringLiteral("凭证代理异常结束"), false },
        { "linger", save, QStringLiteral("凭证代理异常结束"), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        BrokerPlace place;
        place.install(kStandIn, c.behaviour);
        EXPECT_EQ(failureOf([&] { c.action(c.endsByItself ? place.options() : place.options(1.0)); }), c.message);
    }

    BrokerPlace place;
    place.install(kStandIn, "nothing-stored");
    EXPECT_EQ(CredentialStore::load(place.options()), std::nullopt);
}

TEST(CredentialStore, AFloodOnOneStreamIsBoundedAndDoesNotHang)
{
    BrokerPlace place;
    place.install(kStandIn, "flood");
    CredentialStore::Options options = place.options();
    options.outputLimit = 4096;
    const CredentialStore::Invocation result = CredentialStore::invoke(QStringLiteral("load"), std::nullopt, options);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.standardError.size(), 4096);
    EXPECT_TRUE(result.standardOutput.isEmpty());
}

// The broker closes its input unread and waits: the write of more than the socket takes at once fails every
// time, and the store ends the broker itself (it would otherwise wait out its limit and report an abnormal end).
TEST(CredentialStore, ABrokerThatStopsReadingFailsTheHandOver)
{
    BrokerPlace place;
    place.install(kStandIn, "refuse-input");
    EXPECT_EQ(failureOf([&] { CredentialStore::invoke(QStringLiteral("save"), QByteArray(8 * 1024 * 1024, 'x'), place.options()); }),
        QStringLiteral("向凭证代理传递数据失败"));
}

// A broker stuck on the keyring holds neither a retried save nor quitting: its worker goes to the
// process-wide reaper, which joins it once the store has killed the broker.
TEST(CredentialStore, AStuckSaveHoldsUpNeitherARetryNorQuitting)
{
    // The saver gives up on a save after saveLimitSeconds; the store kills a stuck broker only after
    // brokerLimitSeconds, so a retry queued behind the stuck save would give up as well.
    constexpr double saveLimitSeconds = 3.0;
    constexpr double brokerLimitSeconds = 12.0;
    BrokerPlace place;
    place.install(kStandIn, "hang");
    const CredentialStore::Options options = place.options(brokerLimitSeconds);
    auto behave = [&place](const QByteArray& behaviour) {
        QFile file(place.folder + QStringLiteral("/behaviour"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(behaviour);
    };
    struct Outcome {
        bool finished = false;
        QString failure;
    };
    auto start = [](CredentialSaver& saver) {
        auto outcome = std::make_shared<Outcome>();
        [](CredentialSaver& saver, std::shared_ptr<Outcome> outcome) -> QCoro::Task<void> {
            try {
                const TencentCredentials credentials { "1250000000", "AKID", "secret" };
                co_await saver.save(credentials);
            } catch (const CredentialError& error) {
                outcome->failure = error.errorDescription();
            }
            outcome->finished = true;
        }(saver, outcome);
        return outcome;
    };

    auto saver = std::make_unique<CredentialSaver>(
        [options](const TencentCredentials& credentials) { CredentialStore::save(credentials, options); },
        saveLimitSeconds);
    auto stuck = start(*saver);
    ASSERT_TRUE(test::runUntil([&] { return stuck->finished; }, 8000));
    EXPECT_EQ(stuck->failure, QStringLiteral("凭证保存超时"));

    // The broker is still stuck: the retry runs beside it, not after it.
    behave("environment");
    auto retried = start(*saver);
    ASSERT_TRUE(test::runUntil([&] { return retried->finished; }, 8000));
    EXPECT_EQ(retried->failure, QString());

    behave("hang");
    auto stuckAgain = start(*saver);
    ASSERT_TRUE(test::runUntil([&] { return stuckAgain->finished; }, 8000));
    EXPECT_EQ(stuckAgain->failure, QStringLiteral("凭证保存超时"));
    QElapsedTimer quitting;
    quitting.start();
    saver.reset();
    EXPECT_LT(quitting.elapsed(), 1000);
    // The store kills both stuck brokers at its limit; the reaper joins their workers.
    EXPECT_TRUE(SerialQueueReaper::instance().waitUntilEmpty(
        std::chrono::milliseconds(static_cast<int>(brokerLimitSeconds * 1000) + 5000)));
}

// The process id a stuck stand-in ("hang") wrote beside itself, once it has.
std::optional<pid_t> stuckBrokerOf(const BrokerPlace& place)
{
    QByteArray written;
    test::runUntil(
        [&] {
            QFile file(place.folder + QStringLiteral("/pid"));
            written = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
            return !written.isEmpty();
        },
        20000);
    bool numeric = false;
    const pid_t pid = written.toInt(&numeric);
    return numeric && pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

// The descriptors a process holds, each with what it refers to.
QStringList descriptorsOf(pid_t pid)
{
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    std::sort(entries.begin(), entries.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    QStringList described;
    for (const QString& entry : entries) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink((folder + QLatin1Char('/') + entry).toStdString(), error);
        described.append(entry + QStringLiteral(" ") + QString::fromStdString(target.string()));
    }
    return described;
}

QString describeDescriptors(const QStringList& descriptors)
{
    return descriptors.join(QStringLiteral(", "));
}

// A broker stuck on the keyring when the application quits ends with the application, and never held any of the
// application's descriptors but its three streams. The owner process stands in for the application: its save and
// the store's own limit run far longer than the test, and its exit bound (the reaper's) ends it in a few seconds.
TEST(CredentialStore, ABrokerStuckAtQuitEndsWithTheApplicationAndHoldsNoneOfItsDescriptors)
{
    // The broker, orphaned when its owner ends, comes to this process, which can then tell how it ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    BrokerPlace place;
    place.install(kStandIn, "hang");
    QProcess owner;
    owner.start(QStringLiteral(SONVELA_BROKER_OWNER), { place.folder, QString::fromLatin1(sha256Of(place.executable)) });
    ASSERT_TRUE(owner.waitForStarted(10000));
    const std::optional<pid_t> broker = stuckBrokerOf(place);
    ASSERT_TRUE(broker.has_value()) << owner.readAllStandardError().toStdString();

    const QStringList descriptors = descriptorsOf(*broker);
    QStringList numbers;
    for (const QString& descriptor : descriptors)
        numbers.append(descriptor.section(QLatin1Char(' '), 0, 0));
    EXPECT_EQ(numbers, (QStringList { "0", "1", "2" })) << describeDescriptors(descriptors).toStdString();

    owner.closeWriteChannel();
    ASSERT_TRUE(owner.waitForFinished(30000));
    int status = 0;
    const bool ended = test::runUntil([&] { return ::waitpid(*broker, &status, WNOHANG) == *broker; }, 5000);
    EXPECT_TRUE(ended) << "the broker still runs after its owner has ended";
    if (ended) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    } else {
        // Ours now: ended here.
        ::kill(*broker, SIGKILL);
        ::waitpid(*broker, &status, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A save the saver gives up on (its time-out) kills its broker and reaps it at once, long before the store's own
// limit.
TEST(CredentialStore, ASaveGivenUpKillsAndReapsItsBroker)
{
    constexpr double saveLimitSeconds = 2.0;
    BrokerPlace place;
    place.install(kStandIn, "hang");
    // Only giving up can end the broker within the test.
    const CredentialStore::Options options = place.options(600);
    CredentialSaver saver(
        [options](const TencentCredentials& credentials, std::stop_token giveUp) {
            CredentialStore::Options given = options;
            given.giveUp = std::move(giveUp);
            CredentialStore::save(credentials, given);
        },
        saveLimitSeconds);
    struct Outcome {
        bool finished = false;
        QString failure;
    };
    auto outcome = std::make_shared<Outcome>();
    [](CredentialSaver& saver, std::shared_ptr<Outcome> outcome) -> QCoro::Task<void> {
        // Named: g++ 12 destroys a temporary of a co_await expression twice.
        const TencentCredentials credentials { "1250000000", "AKID", "secret" };
        try {
            co_await saver.save(credentials);
        } catch (const CredentialError& error) {
            outcome->failure = error.errorDescription();
        }
        outcome->finished = true;
    }(saver, outcome);
    const std::optional<pid_t> broker = stuckBrokerOf(place);
    ASSERT_TRUE(broker.has_value());
    ASSERT_TRUE(test::runUntil([&] { return outcome->finished; }, 10000));
    EXPECT_EQ(outcome->failure, QStringLiteral("凭证保存超时"));

    // A broker killed but not reaped would still be listed, as a zombie.
    const QString entry = QStringLiteral("/proc/%1").arg(*broker);
    const bool gone = test::runUntil([&] { return !QFileInfo::exists(entry); }, 5000);
    EXPECT_TRUE(gone) << "the broker of the given-up save is still there";
    if (!gone)
        ::kill(*broker, SIGKILL); // a child of this process: its worker reaps it
}

TEST(CredentialStore, TheRealBrokerKeepsCredentialsInTheSecretService)
{
    ASSERT_TRUE(kInsidePrivateKeyring) << "could not start a private keyring session";
    BrokerPlace place;
    place.install(kBroker);
    const CredentialStore::Options options = place.options();
    // The digest pinned into this build is the broker's own.
    EXPECT_EQ(CredentialStore::defaultOptions().expectedDigest, options.expectedDigest);

    const TencentCredentials credentials { "1250000000", "AKIDexample", "秘密 key" };
    gKeyringHoldsCredentials = true;
    CredentialStore::save(credentials, options);
    EXPECT_EQ(CredentialStore::load(options), credentials);
    const TencentCredentials changed { "1250000001", "AKIDother", "other" };
    CredentialStore::save(changed, options);
    EXPECT_EQ(CredentialStore::load(options), changed);

    // Test credentials come only from an owner-only file beside the broker, into an item of their own.
    const QString evalFile = place.dataFolder() + QStringLiteral("/EvalCredentials.json");
    EXPECT_EQ(PrepareEvalCredentialsMode::run(options), 1);
    QFile file(evalFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(TencentCredentials { "1", "eval-id", "eval-key" }.toJson());
    file.close();
    ::chmod(evalFile.toLocal8Bit().constData(), 0644);
    EXPECT_NE(failureOf([&] {
        const auto result = CredentialStore::invoke(QStringLiteral("prepare-eval-credentials"), std::nullopt, options);
        if (result.status != 0)
            throw CredentialStore::error(result);
    }),
        QStringLiteral("no failure"));
    ::chmod(evalFile.toLocal8Bit().constData(), 0600);
    EXPECT_EQ(PrepareEvalCredentialsMode::run(options), 0);
    EXPECT_EQ(CredentialStore::load(options), changed);
}

TEST(CredentialStore, ThePreparationModeOfTheApplication)
{
    BrokerPlace place;
    place.install(kBroker);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), place.root);
    environment.remove(QStringLiteral("DISPLAY"));

    QProcess failing;
    failing.setProcessEnvironment(environment);
    failing.start(QStringLiteral(SONVELA_APPLICATION), { QStringLiteral("--prepare-eval-credentials") });
    ASSERT_TRUE(failing.waitForFinished(30000));
    EXPECT_EQ(failing.exitCode(), 1);
    const QString evalFile = place.dataFolder() + QStringLiteral("/EvalCredentials.json");
    EXPECT_EQ(QString::fromUtf8(failing.readAllStandardError()),
        QStringLiteral("自动测试凭证准备失败：没有测试凭证文件：") + evalFile + QStringLiteral("\n"));
    EXPECT_TRUE(failing.readAllStandardOutput().isEmpty());

    QFile file(evalFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(TencentCredentials { "1", "eval-id", "eval-key" }.toJson());
    file.close();
    ::chmod(evalFile.toLocal8Bit().constData(), 0600);
    QProcess succeeding;
    succeeding.setProcessEnvironment(environment);
    succeeding.start(QStringLiteral(SONVELA_APPLICATION), { QStringLiteral("--prepare-eval-credentials") });
    ASSERT_TRUE(succeeding.waitForFinished(30000));
    EXPECT_EQ(succeeding.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(succeeding.readAllStandardOutput()), QStringLiteral("自动测试凭证已保存到独立的钥匙串条目。\n"));
}

// scripts/install-credential-broker puts the broker where the client looks for it, which the client
// accepts, and leaves the data folder alone: its absence is what marks a new user at the first start.
TEST(CredentialStore, TheInstalledBrokerIsAcceptedAndTheFirstStartStillFindsANewUser)
{
    ASSERT_TRUE(kInsidePrivateKeyring) << "could not start a private keyring session";
    if (gKeyringHoldsCredentials)
        GTEST_SKIP() << "an earlier case of this process stored credentials in the keyring; run the case alone";
    QTemporaryDir home(QStringLiteral("/tmp/sonvela-broker-XXXXXX"));
    const QString dataHome = home.path() + QStringLiteral("/data");
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    environment.insert(QStringLiteral("SONVELA_BUILD_DIR"), QStringLiteral(SONVELA_BINARY_DIR));
    install.setProcessEnvironment(environment);
    install.start(QStringLiteral(SONVELA_INSTALL_BROKER_SCRIPT), {});
    ASSERT_TRUE(install.waitForFinished(30000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
    const CredentialStore::Options options = CredentialStore::defaultOptions();
    const QString supportDirectory = AppModel::applicationSupportDirectory();
    if (previous.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", previous);

    EXPECT_EQ(options.folder, dataHome + QStringLiteral("/sonvela-libexec"));
    EXPECT_FALSE(CredentialStore::executable(options.folder).contains(QStringLiteral(".app")));
    struct stat folderStatus {};
    ASSERT_EQ(::stat(options.folder.toLocal8Bit().constData(), &folderStatus), 0);
    EXPECT_EQ(folderStatus.st_mode & 07777, 0700u);
    // The pinned digest matches the installed broker: it runs and finds nothing stored yet.
    EXPECT_EQ(failureOf([&] { EXPECT_EQ(CredentialStore::load(options), std::nullopt); }), QStringLiteral("no failure"));

    EXPECT_TRUE(supportDirectory.startsWith(dataHome + QLatin1Char('/'))) << supportDirectory.toStdString();
    EXPECT_FALSE(QFileInfo(supportDirectory).exists()) << "the broker's installation made the data folder";
    EXPECT_EQ(QDir(dataHome).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { QStringLiteral("sonvela-libexec") });
}

} // namespace
} // namespace sonvela
