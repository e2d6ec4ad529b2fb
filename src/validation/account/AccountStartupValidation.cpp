/*
 * Drives the application model's start-up restore through the real AccountClient, with a counting
 * in-memory token store and a ScriptedService transport, and checks what the model shows after
 * each phase. One client and model are reused while set() switches the service's mode and zeroes
 * its request count, so each request check counts only the phase that follows. Each phase calls
 * restoreAccount, waits until accountRestoring clears, then reads the model and the counters. The
 * token-refusal phase also waits for the store's deletion. A second model over a client with an
 * empty store covers a first start.
 */
#include "validation/account/AccountStartupValidation.h"

#include "app/model/AppModel.h"
#include "core/account/AccountClient.h"
#include "core/account/AccountTokenStore.h"
#include "core/async/AsyncWait.h"
#include "validation/fixtures/ValidationFixture.h"
#include "validation/harness/ValidationRun.h"
#include "validation/harness/ValidationPause.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>

namespace sonvela {

namespace {

// A reserved domain that never resolves.
const QString fixtureEmail = QStringLiteral("standby@fixture.invalid");
const QString boundedSentence = QStringLiteral("恢复任务有界结束");

// The saved sign-in, counting reads and deletions. The client uses it from its store thread.
class MemoryStore final : public AccountTokenStore {
public:
    // Counts every read so the boot phase can require a single keyring load across its retries and
    // its doubled restore call.
    std::optional<QString> load() override
    {
        const std::lock_guard guard(m_lock);
        ++m_loads;
        return m_token;
    }
    void save(const QString& token) override
    {
        const std::lock_guard guard(m_lock);
        m_token = token;
    }
    // Counts every call because the client deletes on its store thread and the scenario waits on
    // this count before checking it.
    void remove() noexcept override
    {
        const std::lock_guard guard(m_lock);
        ++m_deletes;
        m_token.reset();
    }
    int loads() const
    {
        const std::lock_guard guard(m_lock);
        return m_loads;
    }
    int deletes() const
    {
        const std::lock_guard guard(m_lock);
        return m_deletes;
    }

private:
    mutable std::mutex m_lock;
    std::optional<QString> m_token = QStringLiteral("standby-stored-ticket");
    int m_loads = 0;
    int m_deletes = 0;
};

// Nothing stored, nothing kept.
class EmptyStore final : public AccountTokenStore {
public:
    std::optional<QString> load() override { return std::nullopt; }
    void save(const QString&) override { }
    void remove() noexcept override { }
};

// The scripted service: its mode and the number of requests since the scenario last set it. Main thread.
struct ScriptedService {
    // Starts in "boot" so the very first requests of the scenario meet a connection that comes up
    // late.
    QString mode = QStringLiteral("boot");
    int requests = 0;

    // Resetting the count along with the mode makes every request check count only the phase after
    // the switch.
    void set(const QString& newMode)
    {
        mode = newMode;
        requests = 0;
    }

    AccountTransportResult answer(const AccountRequest& request)
    {
        const int n = ++requests;
        // "offline" fails every request, and "boot" fails only the first two: requests 1 and 2
        // fail, and request 3 is answered normally. Any mode text not tested here, such as
        // "recovered", answers like a working service.
        if (mode == u"offline" || (mode == u"boot" && n <= 2))
            return AccountTransportResult::failure(); // the host cannot be reached
        if (mode == u"unauthorized")
            return body(401, QJsonObject { { QStringLiteral("error"), QJsonObject { { QStringLiteral("code"), QStringLiteral("unauthorized") } } } });
        const QJsonObject user { { QStringLiteral("id"), QStringLiteral("offline-user") }, { QStringLiteral("email"), fixtureEmail } };
        // Only a URL path ending in /refresh gets tokens; every other request is answered as the
        // account query, with the user and the balance.
        if (request.url.path().endsWith(u"/refresh")) {
            return body(200, QJsonObject {
                { QStringLiteral("access_token"), QStringLiteral("standby-permit") },
                { QStringLiteral("refresh_token"), QStringLiteral("standby-cycled-") },
                { QStringLiteral("expires_in"), 3600 },
                { QStringLiteral("user"), user },
            });
        }
        // The balance is 600000 ms in every field except used_ms, and the boot check reads it back
        // as availableMs.
        return body(200, QJsonObject {
            { QStringLiteral("user"), user },
            { QStringLiteral("balance"), QJsonObject {
                { QStringLiteral("granted_ms"), 600000 },
                { QStringLiteral("used_ms"), 0 },
                { QStringLiteral("remaining_ms"), 600000 },
                { QStringLiteral("available_ms"), 600000 },
            } },
        });
    }

    static AccountTransportResult body(int status, const QJsonObject& object)
    {
        return AccountTransportResult::http(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
};

// Waits, polling every 10 ms for at most 5 s, until the model's restore has ended.
QCoro::Task<void> waitForRestore(ValidationChecks& checks, AppModel& model)
{
    // The 5 s wall-clock bound keeps a restore that never ends from hanging the run; the check
    // below then fails instead.
    const QDateTime deadline = QDateTime::currentDateTimeUtc().addMSecs(5000);
    while (model.accountRestoring() && QDateTime::currentDateTimeUtc() < deadline)
        co_await validationPause(0.01);
    checks.check(!model.accountRestoring(), boundedSentence);
}

// The client deletes a refused token on its store thread after the restore has ended; the count is read
// once that deletion has landed, or after 3 s.
QCoro::Task<void> settleDeletes(const MemoryStore& store, int expected)
{
    // Nothing is checked here: the phase's own check reads the count, so a deletion that never
    // lands fails there.
    const QDateTime deadline = QDateTime::currentDateTimeUtc().addMSecs(3000);
    while (store.deletes() < expected && QDateTime::currentDateTimeUtc() < deadline)
        co_await validationPause(0.005);
}

ValidationFixture::Knobs knobsWith(std::shared_ptr<AccountClient> client)
{
    ValidationFixture::Knobs knobs;
    // The model is given this same shared client, so the scenario reads the service, store and
    // client that the model uses.
    knobs.adjustModel = [client](AppModel::Options& options) { options.account = client; };
    return knobs;
}

QCoro::Task<QJsonObject> scenario(ValidationRun& run)
{
    ValidationChecks& checks = run.checks();
    const auto store = std::make_shared<MemoryStore>();
    const auto service = std::make_shared<ScriptedService>();
    // The cancellation token is ignored because each scripted answer is ready at once.
    AccountTransport transport = [service](AccountRequest request, CancellationToken) -> QCoro::Task<AccountTransportResult> {
        co_return service->answer(request);
    };
    const auto client = std::make_shared<AccountClient>(store, AccountClient::Clock {}, std::move(transport));
    ValidationFixture first(run.output().filePath(QStringLiteral("startup-preferences.json")), knobsWith(client));
    AppModel& model = first.model();
    // Short retry delays keep the retrying phases well inside waitForRestore's 5 s bound.
    model.setAccountRetryDelays({ 0.01, 0.02 });

    // Boot: the first two attempts cannot connect.
    model.restoreAccount();
    // This second restore starts while the first is running. The check below still requires one
    // load and four requests in all, and "boot" fails only the first two of them.
    model.restoreAccount();
    co_await waitForRestore(checks, model);
    checks.check(model.accountReady() && !model.showingLogin(), QStringLiteral("启动连接延迟后自动恢复，无需重新登录"));
    checks.check(service->requests == 4 && store->loads() == 1, QStringLiteral("重试不重复读取钥匙串或并发刷新"));
    checks.check(store->deletes() == 0 && model.accountBalance() && model.accountBalance()->availableMs == 600000,
        QStringLiteral("连接失败不删除凭证或修改额度"));

    // A lasting outage.
    service->set(QStringLiteral("offline"));
    model.restoreAccount();
    co_await waitForRestore(checks, model);
    // set() zeroed the count, so exactly three failed requests are required before the model stops
    // and reports the connection as unavailable.
    checks.check(service->requests == 3 && model.accountConnectionUnavailable() && !model.accountRestoring(),
        QStringLiteral("持续断网时停止自动重试，提供重新连接"));
    checks.check(!model.account().refreshToken().isEmpty() && store->deletes() == 0,
        QStringLiteral("持续断网保留登录信息"));

    // The manual reconnect.
    service->set(QStringLiteral("recovered"));
    model.restoreAccount();
    co_await waitForRestore(checks, model);
    checks.check(model.accountReady() && !model.showingLogin() && !model.accountConnectionUnavailable(),
        QStringLiteral("手动重新连接复用已保存账号并关闭连接面板"));

    // The service rejects the token.
    service->set(QStringLiteral("unauthorized"));
    model.restoreAccount();
    co_await waitForRestore(checks, model);
    // The deletion of the refused token can land after the restore has ended, so the count is
    // awaited before it is checked.
    co_await settleDeletes(*store, 1);
    checks.check(service->requests == 1 && model.account().refreshToken().isEmpty() && store->deletes() == 1,
        QStringLiteral("真正失效的令牌不反复重试，转到登录"));
    checks.check(!model.accountReady() && model.showingLogin() && !model.accountConnectionUnavailable(),
        QStringLiteral("失效令牌清除界面已登录状态"));

    // A new user: nothing stored. A request would fail like an unreachable service, so the restore would
    // keep retrying past its bound and fail the run.
    AccountTransport refusing = [](AccountRequest, CancellationToken) -> QCoro::Task<AccountTransportResult> {
        co_return AccountTransportResult::failure();
    };
    // EmptyStore returns nothing and keeps nothing, so this client has no saved token to refresh.
    const auto freshClient = std::make_shared<AccountClient>(std::make_shared<EmptyStore>(), AccountClient::Clock {}, std::move(refusing));
    // Uses the same preferences path as the first fixture, with its own model over the fresh
    // client.
    ValidationFixture fresh(run.output().filePath(QStringLiteral("startup-preferences.json")), knobsWith(freshClient));
    AppModel& freshModel = fresh.model();
    freshModel.restoreAccount();
    co_await waitForRestore(checks, freshModel);
    checks.check(freshModel.showingLogin() && (!freshModel.accountConnectionUnavailable() || freshModel.accountRestoring()),
        QStringLiteral("新用户正常进入邮箱登录"));

    // The report records zero real keychain reads and zero real network requests, because every
    // store and transport here is in memory.
    co_return QJsonObject {
        { QStringLiteral("passed"), true },
        { QStringLiteral("real_keychain_reads"), 0 },
        { QStringLiteral("real_network_requests"), 0 },
    };
}

} // namespace

ValidationMode AccountStartupValidation::mode()
{
    return { QStringLiteral("--validate-account-startup"), 1, QStringLiteral("账号启动验证失败："), run, {} };
}

QCoro::Task<void> AccountStartupValidation::run(QStringList arguments)
{
    ValidationRun::Definition definition {
        QStringLiteral("account-startup-report.json"),
        QStringLiteral("账号启动验证通过："),
        QStringLiteral(" 项，未访问真实凭证或云服务。"),
        ValidationChecks::credentialErrors(),
    };
    const ValidationRun::Body body = [](ValidationRun& validation) { return scenario(validation); };
    // arguments.at(0) is the output directory that perform writes the report into.
    co_await ValidationRun::perform(std::move(definition), arguments.at(0), body);
}

} // namespace sonvela
