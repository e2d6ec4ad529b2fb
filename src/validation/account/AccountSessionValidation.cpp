#include "validation/account/AccountSessionValidation.h"

#include "core/account/AccountCancellation.h"
#include "core/account/AccountClient.h"
#include "core/account/AccountError.h"
#include "core/account/AccountOrigin.h"
#include "core/async/AsyncWait.h"
#include "validation/account/AccountFixtureService.h"
#include "validation/harness/ValidationRun.h"

#include <QDateTime>
#include <QJsonObject>
#include <functional>
#include <vector>

namespace sonvela::AccountSessionValidation {

namespace {

const QString signInCode = QStringLiteral("404172");
const QString timeoutSentence = QStringLiteral("隔离测试超时");
// How long a staged race may take to reach its hold, and the poll step.
constexpr double waitLimitSeconds = 3.0;
constexpr double pollSeconds = 0.005;

// A keyring with nothing in it that forgets what it is given.
class EmptyStore final : public AccountTokenStore {
public:
    std::optional<QString> load() override { return std::nullopt; }
    void save(const QString&) override { }
    void remove() noexcept override { }
};

QCoro::Task<void> pause()
{
    const CancellationToken never;
    co_await sleepFor(pollSeconds, never, WaitClock::uptime);
}

// Polls the flag every 5 ms for at most 3 s of wall-clock time; a flag still unset fails the run.
QCoro::Task<void> waitFor(ValidationChecks& checks, std::function<bool()> flag)
{
    const QDateTime deadline = QDateTime::currentDateTimeUtc().addMSecs(static_cast<qint64>(waitLimitSeconds * 1000));
    while (!flag() && QDateTime::currentDateTimeUtc() < deadline)
        co_await pause();
    if (!flag())
        checks.fail(timeoutSentence);
}

// The client deletes the stored token on its store thread after it has given up the sign-in; the count
// is read once the deletion has landed, or after the same 3-s bound.
QCoro::Task<void> settle(std::function<bool()> condition)
{
    const QDateTime deadline = QDateTime::currentDateTimeUtc().addMSecs(static_cast<qint64>(waitLimitSeconds * 1000));
    while (!condition() && QDateTime::currentDateTimeUtc() < deadline)
        co_await pause();
}

QCoro::Task<void> discardToken(QCoro::Task<QString> task)
{
    co_await std::move(task);
}

// Awaits the started tasks one after another in the order they were started; the first failure ends
// the wait (the rest run on by themselves).
QCoro::Task<void> awaitAll(std::vector<QCoro::Task<void>>& tasks)
{
    for (QCoro::Task<void>& task : tasks)
        co_await std::move(task);
}

bool isRetryable(const AccountError& error)
{
    return error.kind() == AccountError::Kind::connectionUnavailable
        || error.kind() == AccountError::Kind::serviceUnavailable;
}

bool isFixedPublicOrigin(const QUrl& url)
{
    const QString text = url.toString();
    return text == QString::fromUtf8(kAccountServiceOrigin) && text == AccountClient::publicOrigin().toString()
        && url.scheme() == u"https" && !url.host().isEmpty() && url.path().isEmpty() && !text.endsWith(u'/');
}

QCoro::Task<QJsonObject> scenario(ValidationRun& run)
{
    ValidationChecks& checks = run.checks();
    const auto fixture = std::make_shared<Fixture>();
    const std::unique_ptr<AccountClient> client = fixture->client();
    AccountClient& c = *client;
    const std::shared_ptr<MemoryStore> store = fixture->store;

    // 1. The one origin.
    checks.check(isFixedPublicOrigin(c.baseURL()), QStringLiteral("发布客户端只连接固定公网HTTPS，不回退本机隧道"));

    // 2. Four restores at once.
    {
        std::vector<QCoro::Task<void>> tasks;
        for (int index = 0; index < 4; ++index)
            tasks.push_back(c.restore());
        co_await awaitAll(tasks);
    }
    checks.check(fixture->refreshCalls == 1 && !c.refreshToken().isEmpty() && store->deletes() == 0,
        QStringLiteral("四个同时启动恢复只发一次续期，登录信息不丢失"));

    // 3. 44 s of the access token left: eight callers, one renewal.
    fixture->now = fixture->now.addSecs(856);
    {
        std::vector<QCoro::Task<void>> tasks;
        for (int index = 0; index < 8; ++index)
            tasks.push_back(index % 2 == 0 ? c.updateMe() : discardToken(c.validAccessToken()));
        co_await awaitAll(tasks);
    }
    checks.check(fixture->refreshCalls == 2 && store->deletes() == 0,
        QStringLiteral("十五分钟到期前八个并发操作合并为一次自动续期"));
    checks.check(c.balance().has_value() && c.balance()->availableMs == 3000000,
        QStringLiteral("自动续期读取原账号额度，不新增或扣减时长"));

    // 4. A query held with the old access token is refused after the renewal.
    {
        fixture->pauseMe = true;
        QCoro::Task<void> held = c.updateMe();
        const std::function<bool()> entered = [fixture] { return fixture->enteredMe; };
        co_await waitFor(checks, entered);
        fixture->now = fixture->now.addSecs(901);
        const int64_t baseline = fixture->refreshCalls;
        QCoro::Task<QString> renewing = c.validAccessToken();
        co_await std::move(renewing);
        fixture->releaseMe = true;
        co_await std::move(held);
        checks.check(fixture->refreshCalls == baseline + 1 && !c.refreshToken().isEmpty(),
            QStringLiteral("十五分钟后自动续期，迟到的旧访问拒绝不额外旋转新令牌"));
    }

    // 5. The current access token refused once.
    {
        fixture->pauseMe = false;
        fixture->enteredMe = false;
        fixture->releaseMe = false;
        fixture->rejectMeOnce = true;
        const int64_t baseline = fixture->refreshCalls;
        co_await c.updateMe();
        checks.check(fixture->refreshCalls == baseline + 1 && !c.refreshToken().isEmpty(),
            QStringLiteral("访问令牌被拒绝时续期并重试一次，未误删登录"));
    }

    // 6. Another copy of the program has renewed the sign-in and stored its token.
    {
        const QString foreign = QStringLiteral("sample-foreign-reissuance");
        fixture->acceptedRefresh = foreign;
        store->setToken(foreign);
        const int64_t baseline = fixture->refreshCalls;
        co_await c.restore();
        checks.check(fixture->refreshCalls == baseline + 2 && !c.refreshToken().isEmpty() && store->deletes() == 0,
            QStringLiteral("内存令牌落后时用已保存的新令牌恢复，最多重试一次"));
    }

    // 7. The token keeps changing under the client.
    {
        fixture->mode = Fixture::churn;
        const int64_t baseline = fixture->refreshCalls;
        bool returned = false;
        try {
            co_await c.restore();
            returned = true;
        } catch (const AccountError& error) {
            if (error.kind() != AccountError::Kind::serviceUnavailable)
                throw;
        }
        if (returned)
            throw AccountError::message(QStringLiteral("持续变化的令牌应停止重试"));
        checks.check(fixture->refreshCalls == baseline + 2 && store->token() == std::optional(fixture->acceptedRefresh)
                && store->deletes() == 0,
            QStringLiteral("连续竞争有两次请求上限，保留其他进程写入的新登录"));
        fixture->mode = Fixture::online;
        co_await c.restore();
    }

    // 8. Temporary failures.
    for (const QString& failingMode : { Fixture::offline, Fixture::serverError }) {
        fixture->mode = failingMode;
        std::optional<AccountError> caught;
        try {
            co_await c.restore();
            caught = AccountError::message(QStringLiteral("临时失败应报错"));
        } catch (const AccountError& error) {
            caught = error;
        }
        checks.check(isRetryable(*caught), failingMode + QStringLiteral(" 保持可重试状态"));
        checks.check(!c.refreshToken().isEmpty() && store->deletes() == 0, failingMode + QStringLiteral(" 不删除本地凭证"));
    }

    // 9. Back online.
    fixture->mode = Fixture::online;
    co_await c.restore();
    checks.check(c.email() == Fixture::email, QStringLiteral("网络恢复后复用原账号"));

    // 10. A real expiry.
    {
        fixture->mode = Fixture::expired;
        const int64_t baseline = fixture->refreshCalls;
        bool returned = false;
        try {
            co_await c.restore();
            returned = true;
        } catch (const AccountError& error) {
            if (error.kind() != AccountError::Kind::sessionExpired)
                throw;
        }
        if (returned)
            throw AccountError::message(QStringLiteral("真正过期必须拒绝"));
        const std::function<bool()> deleted = [store] { return store->deletes() >= 1; };
        co_await settle(deleted);
        checks.check(fixture->refreshCalls == baseline + 1 && c.refreshToken().isEmpty() && store->deletes() == 1,
            QStringLiteral("真正过期只有一次请求，清除失效凭证并要求登录"));
        fixture->mode = Fixture::online;
        co_await c.verify(Fixture::email, signInCode);
    }

    // 11. A new sign-in while an old refresh is held.
    {
        fixture->mode = Fixture::blocked;
        fixture->enteredRefresh = false;
        QCoro::Task<void> restoring = c.restore();
        const std::function<bool()> entered = [fixture] { return fixture->enteredRefresh; };
        co_await waitFor(checks, entered);
        co_await c.verify(Fixture::email, signInCode);
        const std::optional<QString> signedIn = store->token();
        fixture->releaseRefresh = true;
        bool returned = false;
        try {
            co_await std::move(restoring);
            returned = true;
        } catch (const AccountCancellation&) {
        }
        if (returned)
            throw AccountError::message(QStringLiteral("旧恢复任务应取消"));
        checks.check(!c.refreshToken().isEmpty() && store->token() == signedIn && store->deletes() == 1,
            QStringLiteral("新登录完成后迟到的旧续期不能覆盖或删除新登录"));
    }

    // 12. A sign-out while an account query is held.
    {
        fixture->mode = Fixture::online;
        fixture->pauseMe = true;
        QCoro::Task<void> querying = c.updateMe();
        const std::function<bool()> entered = [fixture] { return fixture->enteredMe; };
        co_await waitFor(checks, entered);
        co_await c.logout();
        fixture->releaseMe = true;
        bool returned = false;
        try {
            co_await std::move(querying);
            returned = true;
        } catch (const AccountCancellation&) {
        }
        if (returned)
            throw AccountError::message(QStringLiteral("退出后的旧查询应取消"));
        checks.check(c.refreshToken().isEmpty() && c.email().isEmpty() && !c.balance().has_value()
                && !store->token().has_value(),
            QStringLiteral("退出后迟到的账号查询不能重新显示已登录状态"));
    }

    // 13. First use: nothing stored, and no request may go out. A request fails like a lost network,
    // which fails the restore and ends the run.
    {
        AccountTransport refusing = [](AccountRequest, CancellationToken) -> QCoro::Task<AccountTransportResult> {
            co_return AccountTransportResult::failure();
        };
        AccountClient firstUse(std::make_shared<EmptyStore>(), {}, std::move(refusing));
        co_await firstUse.restore();
        checks.check(firstUse.refreshToken().isEmpty(),
            QStringLiteral("首次使用无保存凭证时直接进入登录，不发送续期请求"));
    }

    co_return QJsonObject {
        { QStringLiteral("passed"), true },
        { QStringLiteral("real_keychain_reads"), 0 },
        { QStringLiteral("real_network_requests"), 0 },
    };
}

} // namespace

ValidationMode mode()
{
    return { QStringLiteral("--validate-account-session"), 1, QStringLiteral("账号续期验证失败："), run, {} };
}

QCoro::Task<void> run(QStringList arguments)
{
    ValidationRun::Definition definition {
        QStringLiteral("account-session-report.json"),
        QStringLiteral("账号续期验证通过："),
        QStringLiteral(" 项，未访问真实凭证或云服务。"),
        [](const QString& sentence) { return std::make_exception_ptr(AccountError::message(sentence)); },
    };
    const ValidationRun::Body body = [](ValidationRun& validation) { return scenario(validation); };
    co_await ValidationRun::perform(std::move(definition), arguments.at(0), body);
}

} // namespace sonvela::AccountSessionValidation
