/*
 * Checks how AppModel::create builds a model from stored preferences, the environment, the account
 * token store and the support folder, all under a temporary XDG_DATA_HOME. The fixture points that
 * variable at a fresh folder, clears the switches the model reads, and gives the ModelHarness the
 * loopback account client; ScopedEnvironment puts every variable back when the test ends. Each
 * test creates a model and checks what it holds right after creation. It then settles the model by
 * running the event loop until the account restore and credential load end, so no background work
 * outlives the test. Normal and display-validation models are compared on what each writes:
 * preferences, health rows, trace files and server requests.
 */
#include "app/model/AppModel.h"
#include "app/model/AppPreferences.h"
#include "core/account/AccountClient.h"
#include "core/diagnostics/DiagnosticTrace.h"
#include "core/diagnostics/HealthDiagnosticLog.h"
#include "core/history/SubtitleHistoryLibrary.h"
#include "support/account/AccountTestSupport.h"
#include "support/account/LoopbackAccountServer.h"
#include "support/model/ModelHarness.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace sonvela {
namespace {

using namespace test;

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnvironment {
public:
    // Restores in reverse order so a variable set twice ends on the value saved first: after
    // set(A, x) then set(A, y), the entries are (A, original) and (A, x); x is put back first,
    // then original.
    ~ScopedEnvironment()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            // An empty optional means the variable was not set before, so it is removed rather
            // than set to an empty value.
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }

    // An empty value unsets the variable. Each call saves the value seen at that moment, so
    // repeated calls on one name are all undone by the destructor.
    void set(const QByteArray& name, const std::optional<QByteArray>& value)
    {
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name.constData())
                ? std::optional<QByteArray>(qgetenv(name.constData()))
                : std::nullopt);
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }

private:
    // Pairs of name and earlier value, in call order; the destructor relies on that order.
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

class AppModelInitialisationTest : public ::testing::Test {
protected:
    // XDG_DATA_HOME is pointed at the temporary folder so the model's support folder lives there
    // and starts missing. The listed switches are cleared so values in the host environment cannot
    // change the results; tests that need one set it themselves.
    AppModelInitialisationTest()
    {
        environment.set("XDG_DATA_HOME", dataHome.path().toUtf8());
        for (const char* name : { "SONVELA_LATENCY_DEBUG", "SONVELA_EXPERIMENTAL_FIRST_WORD",
                 "SONVELA_DIAGNOSTIC_TRACE_FILE", "TENCENTCLOUD_APPID", "TENCENTCLOUD_SECRET_ID",
                 "TENCENTCLOUD_SECRET_KEY" })
            environment.set(name, std::nullopt);
        // Models built from this harness use the loopback client, so a sign-in put in the loopback
        // token store is restored against the loopback server.
        harness.account = client;
    }

    // The folder whose existence decides whether a start counts as a returning user.
    QString supportDirectory() const { return dataHome.filePath(QStringLiteral("Sonvela")); }

    // With no value the model checks the folder itself; true or false overrides that check, as
    // when the folder was measured before something else created it.
    std::unique_ptr<AppModel> createNormal(std::optional<bool> hasPriorSupportDirectory = std::nullopt)
    {
        AppModel::Options options = harness.options();
        options.hasPriorSupportDirectory = hasPriorSupportDirectory;
        return AppModel::create(std::move(options));
    }

    // ASSERT_TRUE inside this void helper ends only the helper; the failure is recorded and the
    // calling test carries on.
    void settle(AppModel& model)
    {
        ASSERT_TRUE(runUntil([&] { return !model.accountRestoreRunning() && !model.credentialsLoading(); }));
    }

    // Declared before environment so it exists when the constructor reads its path, and is removed
    // only after the variables are restored.
    QTemporaryDir dataHome;
    ScopedEnvironment environment;
    LoopbackAccount loopback;
    // These refer into loopback, which is declared first and so is built first.
    LoopbackAccountServer& server = loopback.server;
    const std::shared_ptr<MemoryTokenStore> store = loopback.store;
    const std::shared_ptr<AccountClient> client = loopback.client;
    ModelHarness harness;
};

TEST_F(AppModelInitialisationTest, AReturningUserStartsOnTheRelayWithTheStoredChoicesAndTheRestoreRunning)
{
    // The folder exists, so with no override the model treats this start as a returning user.
    QDir().mkpath(supportDirectory());
    // A well-formed 64-character owner that the restored account is expected to replace.
    const QString owner = QString(64, u'a');
    {
        auto stored = harness.openStore();
        stored->setString(AppPreferences::provider, QStringLiteral("tencent"));
        stored->setString(AppPreferences::tencentSourceLanguage, QStringLiteral("ja"));
        stored->setString(AppPreferences::qwenSourceLanguage, QStringLiteral("en"));
        stored->setString(AppPreferences::audioSource, QStringLiteral("Google Chrome"));
        stored->setString(AppPreferences::appearance, QStringLiteral("dark"));
        stored->setBool(AppPreferences::quitOnWindowClose, true);
        stored->setBool(AppPreferences::autoPauseOnSilence, false);
        stored->setBool(AppPreferences::subtitleBackgroundFitsRows, false);
        stored->setString(AppPreferences::subtitleHistoryOwner, owner);
    }
    // A stored sign-in makes the model start an account restore against the loopback server.
    store->setStored(server.signIn(QStringLiteral("dora@example.com")));

    auto model = createNormal();

    EXPECT_TRUE(model->hasPriorSupportDirectory());
    EXPECT_TRUE(model->accountRestoring()) << "the restore runs after the initialiser returns";
    EXPECT_TRUE(model->accountRestoreRunning());
    // The stored provider is not kept: the model starts on the relay and writes that back, while
    // the per-provider source-language codes stay in the file.
    EXPECT_EQ(model->provider(), RealtimeProviderID::sonvela);
    EXPECT_EQ(model->sourceLanguage(), SourceLanguage::english);
    EXPECT_EQ(model->source(), AudioSource::chrome);
    EXPECT_EQ(model->appearance(), AppAppearance::dark);
    EXPECT_TRUE(model->quitOnWindowClose());
    EXPECT_FALSE(model->autoPauseOnSilence());
    // Stored as false, yet the model reports true and writes true back.
    EXPECT_TRUE(model->subtitleBackgroundFitsRows());
    EXPECT_FALSE(model->initializingDisplayPreferences());
    // A normal model always gets a health log; it has no trace because the fixture cleared the
    // trace variable.
    EXPECT_NE(model->healthLog(), nullptr);
    EXPECT_EQ(model->diagnosticTrace(), nullptr);

    // Read before settling, so these are the writes made during creation: defaults such as the
    // target language and translation model are filled in, while fontAutomatic and the default
    // light-effect size are left out for a returning user.
    const QJsonObject written = harness.fileContents();
    EXPECT_EQ(written.value(AppPreferences::provider).toString(), QStringLiteral("sonvela"));
    EXPECT_EQ(written.value(AppPreferences::qwenSourceLanguage).toString(), QStringLiteral("en"));
    EXPECT_EQ(written.value(AppPreferences::tencentSourceLanguage).toString(), QStringLiteral("ja"));
    EXPECT_EQ(written.value(AppPreferences::qwenTargetLanguage).toString(), QStringLiteral("zh"));
    EXPECT_EQ(written.value(AppPreferences::subtitleBackgroundFitsRows), QJsonValue(true));
    EXPECT_EQ(written.value(AppPreferences::translationModel).toString(), QStringLiteral("轻量版"));
    EXPECT_FALSE(written.contains(AppPreferences::fontAutomatic));
    EXPECT_FALSE(written.contains(AppPreferences::auralumeSize)) << "the default size is not written";

    settle(*model);
    // After settling, the audio-source refresh has run exactly once and its status message is
    // shown. The restored account has replaced the history owner, and the model and the stored
    // preferences agree on the new one.
    EXPECT_EQ(harness.probe->calls, 1) << "the audio-source refresh ran once";
    EXPECT_EQ(model->sourceStatus(), QStringLiteral("未发现运行中的 Chrome；请先打开 Chrome"));
    EXPECT_EQ(model->accountEmail(), QStringLiteral("dora@example.com"));
    EXPECT_FALSE(model->accountRestoring());
    EXPECT_EQ(model->historyLibrary().owner(), harness.openStore()->stringValue(AppPreferences::subtitleHistoryOwner));
    EXPECT_NE(model->historyLibrary().owner(), owner) << "the signed-in account's key replaced the stored one";
}

TEST_F(AppModelInitialisationTest, ANewUserIsRecognisedByTheFolderMeasuredBeforeTheLockCreatedIt)
{
    // The single-instance lock made the folder after the entry measured it missing.
    QDir().mkpath(supportDirectory());
    // false says the folder was measured missing before the single-instance lock created it, so
    // this counts as a new user even though the folder now exists.
    auto model = createNormal(false);
    EXPECT_FALSE(model->hasPriorSupportDirectory());
    // New-user defaults: light effect on, transparency 45, and fontAutomatic written as true.
    EXPECT_TRUE(model->auralumeEnabled());
    EXPECT_EQ(model->subtitleBackgroundTransparency(), 45);
    const QJsonObject written = harness.fileContents();
    EXPECT_EQ(written.value(AppPreferences::auralumeEnabled), QJsonValue(true));
    EXPECT_EQ(written.value(AppPreferences::fontAutomatic), QJsonValue(true));
    EXPECT_EQ(written.value(AppPreferences::subtitleBackgroundTransparency), QJsonValue(45));
    settle(*model);
    EXPECT_TRUE(model->showingLogin());
    // Nothing was stored in the token store, so settling shows the login, sends no request and
    // leaves the history without an owner.
    EXPECT_TRUE(server.requests().isEmpty()) << "no stored sign-in: nothing is asked";
    EXPECT_EQ(model->historyLibrary().owner(), std::nullopt);

    // Measured after the folder exists, the same empty preferences belong to a returning user.
    ModelHarness other;
    other.account = client;
    auto measured = AppModel::create(other.options());
    EXPECT_TRUE(measured->hasPriorSupportDirectory());
    EXPECT_FALSE(measured->auralumeEnabled());
    EXPECT_EQ(measured->subtitleBackgroundTransparency(), 28);
    settle(*measured);

    // Each start wrote its health row into the folder; all written before the folder goes.
    ASSERT_TRUE(finish(model->healthLog()->flush()).finished);
    ASSERT_TRUE(finish(measured->healthLog()->flush()).finished);
    QDir(supportDirectory()).removeRecursively();
    ModelHarness fresh;
    fresh.account = client;
    // With the folder removed, a start with no override measures it missing and again gets the
    // new-user defaults.
    auto unmeasured = AppModel::create(fresh.options());
    EXPECT_FALSE(unmeasured->hasPriorSupportDirectory());
    EXPECT_TRUE(unmeasured->auralumeEnabled());
    settle(*unmeasured);
}

TEST_F(AppModelInitialisationTest, AStoredHistoryOwnerIsUsedOnlyInOneOfItsTwoForms)
{
    struct Case {
        const char* name;
        std::optional<QJsonValue> stored;
        std::optional<QString> owner;
    };
    const QString key = QString(64, u'0');
    // An absent key stays without owner. A lower-case 64-character key or the word local is kept
    // as it is. Any other string, upper-case letters included, or a number falls back to local.
    const QList<Case> cases = {
        { "absent", std::nullopt, std::nullopt },
        { "an account key", QJsonValue(key), key },
        { "local", QJsonValue(QStringLiteral("local")), QStringLiteral("local") },
        { "a path", QJsonValue(QStringLiteral("../../elsewhere")), QStringLiteral("local") },
        { "upper-case hex", QJsonValue(key.toUpper().replace(u'0', u'A')), QStringLiteral("local") },
        { "a number", QJsonValue(7), QStringLiteral("local") },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // The same harness file is reused across cases, so each case sets or removes the key
        // before creating its model.
        auto stored = harness.openStore();
        // A number goes in through setInteger so the stored value keeps a non-string JSON type.
        if (item.stored && item.stored->isString())
            stored->setString(AppPreferences::subtitleHistoryOwner, item.stored->toString());
        else if (item.stored)
            stored->setInteger(AppPreferences::subtitleHistoryOwner, item.stored->toInteger());
        else
            stored->remove(AppPreferences::subtitleHistoryOwner);
        auto model = createNormal();
        EXPECT_EQ(model->historyLibrary().owner(), item.owner);
        // Settling before the next case keeps one model's background work from running into the
        // next.
        settle(*model);
    }
}

TEST_F(AppModelInitialisationTest, ADisplayValidationModelTakesItsLayoutAndTouchesNothingElse)
{
    QTemporaryDir history;
    // These options give the display-validation model its layout directly, in place of stored or
    // default display values, plus a separate history folder.
    AppModel::Options options = harness.options(/*displayValidation=*/true);
    options.validationFitsRows = false;
    options.validationRows = 2;
    options.validationFontSize = 16;
    options.validationHistoryDirectory = history.path();
    // A stored provider and a stored sign-in are set up to show that this model ignores both: it
    // stays on the relay and starts no restore.
    harness.openStore()->setString(AppPreferences::provider, QStringLiteral("tencent"));
    store->setStored(server.signIn(QStringLiteral("erin@example.com")));

    auto model = AppModel::create(std::move(options));

    EXPECT_EQ(model->subtitleMaxRows(), 2);
    EXPECT_EQ(model->subtitleFontSize(), 16);
    EXPECT_FALSE(model->subtitleBackgroundFitsRows());
    EXPECT_FALSE(model->accountRestoring());
    EXPECT_FALSE(model->accountRestoreRunning());
    // This model still reports that it is initialising display preferences, and it has no health
    // log.
    EXPECT_TRUE(model->initializingDisplayPreferences());
    EXPECT_EQ(model->provider(), RealtimeProviderID::sonvela);
    EXPECT_EQ(model->healthLog(), nullptr);
    // The event loop runs for a while so that any request the model had started would reach the
    // server before the check.
    runFor(50);
    EXPECT_TRUE(server.requests().isEmpty());
    // The file still holds only the seeded provider and the support folder was never created, so
    // creation wrote nothing.
    EXPECT_EQ(harness.fileContents(), QJsonObject({ { AppPreferences::provider, QStringLiteral("tencent") } }));
    EXPECT_FALSE(QFileInfo::exists(supportDirectory()));
}

TEST_F(AppModelInitialisationTest, TheEnvironmentSwitchesAreReadOnceAtCreation)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> value;
        bool on;
    };
    // Only the exact text 1 turns a switch on; true and an empty value, like unset, leave it off.
    const QList<Case> cases = { { "unset", std::nullopt, false }, { "one", QByteArray("1"), true },
        { "true", QByteArray("true"), false }, { "empty", QByteArray(), false } };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        environment.set("SONVELA_LATENCY_DEBUG", item.value);
        environment.set("SONVELA_EXPERIMENTAL_FIRST_WORD", item.value);
        // Both kinds of model read the switches the same way.
        for (const bool displayValidation : { false, true }) {
            auto model = AppModel::create(harness.options(displayValidation));
            EXPECT_EQ(model->latencyDebugEnabled(), item.on);
            // The first-word switch drives the session's early-preview flag.
            EXPECT_EQ(model->session().earlyPreviewEnabled, item.on);
            // Changing the variable after creation must not change what was read at creation; it
            // is then set back so the next model sees this case's value.
            environment.set("SONVELA_LATENCY_DEBUG", QByteArray("1"));
            EXPECT_EQ(model->latencyDebugEnabled(), item.on) << "later changes have no effect";
            environment.set("SONVELA_LATENCY_DEBUG", item.value);
            settle(*model);
        }
    }

    // The credentials also come from the environment; the secret key was cleared by the fixture,
    // so it reads as an empty string.
    environment.set("TENCENTCLOUD_APPID", QByteArray("1250000000"));
    environment.set("TENCENTCLOUD_SECRET_ID", QByteArray("AKIDexample"));
    auto model = createNormal();
    EXPECT_EQ(model->appID(), QStringLiteral("1250000000"));
    EXPECT_EQ(model->secretID(), QStringLiteral("AKIDexample"));
    EXPECT_EQ(model->secretKey(), QString());
    settle(*model);
}

TEST_F(AppModelInitialisationTest, ATraceFileReceivesTheApplicationStartOfANormalModelOnly)
{
    QTemporaryDir traces;
    const QString normalPath = traces.filePath(QStringLiteral("normal.jsonl"));
    // An absolute trace path: a normal model opens the trace and its first line is the app_start
    // event.
    environment.set(DiagnosticTrace::environmentVariable, normalPath.toUtf8());
    auto model = createNormal();
    ASSERT_NE(model->diagnosticTrace(), nullptr);
    ASSERT_TRUE(finish(model->diagnosticTrace()->flush()).finished);
    QFile file(normalPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 1);
    // The first line must parse as a JSON object whose event field is app_start.
    EXPECT_EQ(QJsonDocument::fromJson(lines.first()).object().value("event").toString(), QStringLiteral("app_start"));
    settle(*model);

    const QString validationPath = traces.filePath(QStringLiteral("validation.jsonl"));
    environment.set(DiagnosticTrace::environmentVariable, validationPath.toUtf8());
    // A display-validation model still gets a trace object, but even after a flush nothing is
    // written, so the file is never created.
    auto validation = AppModel::create(harness.options(/*displayValidation=*/true));
    ASSERT_NE(validation->diagnosticTrace(), nullptr);
    ASSERT_TRUE(finish(validation->diagnosticTrace()->flush()).finished);
    EXPECT_FALSE(QFileInfo::exists(validationPath));

    // A relative path gives no trace at all.
    environment.set(DiagnosticTrace::environmentVariable, QByteArray("relative/trace.jsonl"));
    auto withoutTrace = AppModel::create(harness.options(/*displayValidation=*/true));
    EXPECT_EQ(withoutTrace->diagnosticTrace(), nullptr);
}

TEST_F(AppModelInitialisationTest, EachNormalStartWritesOneForcedApplicationStartHealthRow)
{
    // Health files are kept in the Diagnostics folder under the support folder.
    const QString folder = dataHome.filePath(QStringLiteral("Sonvela/Diagnostics"));
    // Every row of every file in the folder, in file-name order.
    const auto rows = [&] {
        QList<QJsonObject> result;
        // Only files matching health-*.jsonl are read; blank lines, such as the one after the
        // final newline, are skipped.
        for (const QString& name : QDir(folder).entryList({ QStringLiteral("health-*.jsonl") }, QDir::Files, QDir::Name)) {
            QFile file(QDir(folder).filePath(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty())
                    result.append(QJsonDocument::fromJson(line).object());
            }
        }
        return result;
    };
    // Destroying the model writes what its health log still holds.
    const auto start = [&] {
        auto model = createNormal();
        ASSERT_NE(model->healthLog(), nullptr);
        EXPECT_EQ(model->healthLog()->directory(), folder);
        // Creation records the health state at once: a time and the idle state.
        ASSERT_TRUE(model->session().lastHealthRecordedAt.has_value());
        EXPECT_EQ(model->session().lastHealthRecordedState, TranslationActivityState::idle);
        settle(*model);
    };

    start();
    QList<QJsonObject> written = rows();
    // One start gives exactly one row: an appStart sample in the idle phase that is not running.
    // toBool(true) makes a missing running field fail the check.
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0]["sample"].toObject().value("event").toString(), QStringLiteral("appStart"));
    EXPECT_EQ(written[0]["sample"].toObject().value("phase").toString(), QStringLiteral("idle"));
    EXPECT_FALSE(written[0]["sample"].toObject().value("running").toBool(true));

    start();
    written = rows();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[1]["sample"].toObject().value("event").toString(), QStringLiteral("appStart"));
    EXPECT_FALSE(written[0].value("launch_id").toString().isEmpty());
    // Each start gets its own non-empty launch id, so rows from different starts can be told
    // apart.
    EXPECT_NE(written[0].value("launch_id").toString(), written[1].value("launch_id").toString());

    auto validation = AppModel::create(harness.options(/*displayValidation=*/true));
    // Reset destroys the model here, so any row it held would be written before the count.
    validation.reset();
    EXPECT_EQ(rows().size(), 2) << "a display-validation model writes no health row";
}

} // namespace
} // namespace sonvela
