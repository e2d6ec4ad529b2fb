/*
 * Handles the account side of AppModel. It picks the account client and the retry sleep, restores
 * a stored sign-in with timed retries, runs the email-code sign-in, sign-out and balance refresh,
 * and turns account and provider state into status text. Each async method copies the client and
 * the inputs it needs, awaits through awaitAccount so that thrown results arrive as an
 * AccountOutcome, then checks a QPointer because the model may be destroyed during the await.
 * syncAccountState is the shared step: it copies the email and balance from the client and
 * switches the history library to that owner. The other methods use m_account and m_historyLibrary
 * without a null check, so setUpAccountFlow has to have run first.
 */
#include "app/model/AppModel.h"

#include "app/model/AppPreferences.h"
#include "core/account/AccountCancellation.h"
#include "core/account/AccountClient.h"
#include "core/account/AccountError.h"
#include "core/async/MainThread.h"
#include "core/base/Checks.h"
#include "core/base/PreferenceStore.h"
#include "core/history/SubtitleHistoryLibrary.h"
#include "core/history/SubtitleHistoryOwner.h"
#include "core/history/SubtitleSessionArchive.h"

#include <array>
#include <exception>

namespace sonvela {

namespace {

// Shown while a restore waits between attempts after the service was unreachable.
const QString retryMessage = QStringLiteral("正在连接 Quillory 服务，稍后自动重试…");
// customerStatus compares this text by value, so setStatus with exactly this string marks the
// ready state.
const QString readyStatus = QStringLiteral("准备就绪");
const QString signInStatus = QStringLiteral("请登录后开始翻译");

} // namespace

// How one call of the account client ended. Outside the anonymous namespace: the account flow's
// coroutines keep an outcome and its task across their awaits, in frames whose types have linkage.
namespace account_flow {

struct AccountOutcome {
    bool dropped = false; // the client dropped the result: no result, no failure
    std::optional<AccountError> accountError;
    std::optional<QString> otherFailure;

    bool succeeded() const { return !dropped && !accountError && !otherFailure; }
    // A dropped call is neither succeeded nor failed, so callers that branch on those two leave
    // the message untouched.
    bool failed() const { return accountError || otherFailure; }
    QString description() const { return accountError ? accountError->description() : otherFailure.value_or(QString()); }
    bool serviceUnreachable() const
    {
        // Only these two kinds count as transient: restore retries them and keeps the stored
        // sign-in, while any other error sends the user to sign-in.
        return accountError
            && (accountError->kind() == AccountError::Kind::connectionUnavailable
                || accountError->kind() == AccountError::Kind::serviceUnavailable);
    }
};

// Callers get an outcome instead of writing try blocks around their own awaits; exceptions not
// derived from std::exception still propagate.
QCoro::Task<AccountOutcome> awaitAccount(QCoro::Task<void> call)
{
    AccountOutcome outcome;
    try {
        co_await std::move(call);
    } catch (const AccountCancellation&) {
        outcome.dropped = true;
    } catch (const AccountError& error) {
        outcome.accountError = error;
    } catch (const std::exception& error) {
        outcome.otherFailure = QString::fromUtf8(error.what());
    }
    co_return outcome;
}

} // namespace account_flow

// With this list, a restore that keeps finding the service unreachable sleeps 1+2+4+8+15+15+15 =
// 60 s over eight attempts before giving up.
const std::vector<double> AppModel::defaultAccountRetryDelays = { 1, 2, 4, 8, 15, 15, 15 };

void AppModel::setUpAccountFlow(Options& options)
{
    m_account = std::move(options.account);
    // An injected client wins; only without one is a client built from the token store, which must
    // then be non-null.
    if (!m_account) {
        SONVELA_CHECK(options.accountTokenStore != nullptr, "the model needs an account client or a token store");
        m_account = std::make_shared<AccountClient>(std::move(options.accountTokenStore));
    }
    m_accountRetrySleep = std::move(options.accountRetrySleep);
    if (!m_accountRetrySleep) {
        // The default sleep waits on the boot clock and receives the restore's token, so
        // cancelling the task can end the wait.
        m_accountRetrySleep = [](double seconds, CancellationToken token) {
            return sleepFor(seconds, std::move(token), WaitClock::boot);
        };
    }
    // With preference writes suppressed, history uses the directory from the options, which may be
    // empty; otherwise it uses the archive's default directory.
    const std::optional<QString> historyDirectory = m_suppressPreferenceWrites
        ? options.validationHistoryDirectory
        : std::optional<QString>(SubtitleSessionArchive::defaultDirectory());
    m_historyLibrary = std::make_unique<SubtitleHistoryLibrary>(historyDirectory);
}

void AppModel::setAccountBalance(const std::optional<AccountBalance>& value)
{
    assertMainThread();
    m_accountBalance = value;
    emit accountBalanceChanged();
}

// ---- Restore ------------------------------------------------------------------------------------------

void AppModel::restoreAccount()
{
    assertMainThread();
    // The task handle acts as the running flag and is cleared at the end of runAccountRestore; a
    // sign-in in flight also blocks a restore.
    if (m_accountRestoreTask || m_loginBusy)
        return;
    setAccountRestoring(true);
    setAccountConnectionUnavailable(false);
    setLoginMessage(QString());
    QPointer<AppModel> self(this);
    // The coroutine receives a QPointer rather than this, so it can detect a model destroyed
    // mid-await.
    m_accountRestoreTask = spawnTask(this, [self](CancellationToken token) { return runAccountRestore(self, token); });
}

QCoro::Task<void> AppModel::runAccountRestore(QPointer<AppModel> self, CancellationToken token)
{
    if (!self)
        co_return;
    // These are copies, so later changes to the model's fields don't affect a running loop, and
    // the shared_ptr keeps the client alive across awaits.
    const std::vector<double> delays = self->m_accountRetryDelays;
    const std::shared_ptr<AccountClient> account = self->m_account;
    const RetrySleep sleep = self->m_accountRetrySleep;
    size_t attempt = 0;
    while (true) {
        const account_flow::AccountOutcome outcome = co_await account_flow::awaitAccount(account->restore(token));
        // Once the model is gone, the loop returns without touching its task field.
        if (!self)
            co_return;
        // Cancellation ends the loop without publishing any state; the handle is still cleared
        // below.
        if (token.isCancelled())
            break;
        if (outcome.succeeded()) {
            self->syncAccountState();
            self->setAccountRestoring(false);
            self->setAccountConnectionUnavailable(false);
            self->setLoginMessage(QString());
            // The login sheet shows only when the restore found no signed-in email.
            self->setShowingLogin(self->m_accountEmail.isEmpty());
            break;
        }
        if (outcome.dropped) {
            // A sign-in or a sign-out overtook this restore and publishes its own state; the restore
            // only stops saying that it runs.
            self->setAccountRestoring(false);
            self->setAccountConnectionUnavailable(false);
            break;
        }
        const bool unreachable = outcome.serviceUnreachable();
        // This runs on every failure, so a later non-transient error clears the outage flag.
        self->setAccountConnectionUnavailable(unreachable);
        // Trace with the default list: attempt 0 sleeps 1 s and attempt 6 sleeps 15 s. Once
        // attempt reaches 7, an unreachable result falls through to the failure branch below.
        if (unreachable && attempt < delays.size()) {
            self->setLoginMessage(retryMessage);
            const WaitOutcome waited = co_await sleep(delays[attempt], token);
            if (!self)
                co_return;
            if (waited == WaitOutcome::cancelled || token.isCancelled())
                break;
            ++attempt;
            continue;
        }
        // Non-transient errors, and transient ones after the last delay, clear the email and
        // balance and show the error on the login sheet.
        self->setAccountRestoring(false);
        self->setAccountEmail(QString());
        self->setAccountBalance(std::nullopt);
        self->setLoginMessage(outcome.description());
        self->setShowingLogin(true);
        break;
    }
    // Reached on every path where the model still exists, so a later restoreAccount can start
    // again.
    self->m_accountRestoreTask.reset();
}

// ---- Sign-in ------------------------------------------------------------------------------------------

QCoro::Task<void> AppModel::requestLoginCode()
{
    assertMainThread();
    // m_loginBusy serialises the code request and verification, and it also stops restoreAccount
    // from starting.
    if (m_loginBusy)
        co_return;
    setLoginBusy(true);
    QPointer<AppModel> self(this);
    const std::shared_ptr<AccountClient> account = m_account;
    // The email is read before the await, so edits made during the request don't change what is
    // sent.
    const QString email = m_loginEmail;
    const account_flow::AccountOutcome outcome = co_await account_flow::awaitAccount(account->requestCode(email));
    if (!self)
        co_return;
    if (outcome.succeeded()) {
        self->setCodeSent(true);
        self->setLoginMessage(QStringLiteral("验证码已发送，请查看邮箱；10 分钟内有效"));
    } else if (outcome.failed()) {
        self->setLoginMessage(outcome.description());
    }
    self->setLoginBusy(false);
}

QCoro::Task<void> AppModel::verifyLoginCode()
{
    assertMainThread();
    if (m_loginBusy)
        co_return;
    setLoginBusy(true);
    QPointer<AppModel> self(this);
    const std::shared_ptr<AccountClient> account = m_account;
    const QString email = m_loginEmail;
    const QString code = m_loginCode;
    const account_flow::AccountOutcome outcome = co_await account_flow::awaitAccount(account->verify(email, code));
    if (!self)
        co_return;
    if (outcome.succeeded()) {
        // Email, balance and history owner are taken from the client before the login sheet
        // closes.
        self->syncAccountState();
        self->setLoginCode(QString());
        self->setCodeSent(false);
        self->setLoginMessage(QString());
        self->setShowingLogin(false);
        // With the ready text set, customerStatus shows the balance label.
        self->setStatus(readyStatus);
    } else if (outcome.failed()) {
        self->setLoginMessage(outcome.description());
    }
    self->setLoginBusy(false);
}

// ---- Sign-out and balance -----------------------------------------------------------------------------

QCoro::Task<void> AppModel::logOut()
{
    assertMainThread();
    // Sign-out does nothing while m_running is set.
    if (m_running)
        co_return;
    QPointer<AppModel> self(this);
    const std::shared_ptr<AccountClient> account = m_account;
    // The client forgets the sign-in before it waits; a dropped revocation changes nothing here.
    co_await account_flow::awaitAccount(account->logout());
    if (!self)
        co_return;
    // History is detached from any owner, and the stored owner key is removed unless preference
    // writes are suppressed.
    self->m_historyLibrary->switchOwner(std::nullopt);
    if (!self->m_suppressPreferenceWrites)
        self->m_preferences->remove(AppPreferences::subtitleHistoryOwner);
    // The client has dropped the sign-in, so this sync clears the email and balance and returns
    // before touching history.
    self->syncAccountState();
    self->setShowingLogin(true);
    self->setStatus(signInStatus);
}

QCoro::Task<void> AppModel::refreshAccountBalance()
{
    assertMainThread();
    // Without a sign-in there is nothing to refresh, and no message is shown.
    if (!m_account->isSignedIn())
        co_return;
    QPointer<AppModel> self(this);
    const std::shared_ptr<AccountClient> account = m_account;
    const account_flow::AccountOutcome outcome = co_await account_flow::awaitAccount(account->updateMe());
    // A dropped refresh stays silent.
    if (!self || outcome.dropped)
        co_return;
    if (outcome.succeeded()) {
        self->syncAccountState();
        co_return;
    }
    self->setLoginMessage(outcome.description());
    // Only an expired session re-syncs from the client and, when m_running is clear, reopens the
    // login sheet with the error as the status; other errors only set the login message.
    if (outcome.accountError && outcome.accountError->kind() == AccountError::Kind::sessionExpired) {
        self->syncAccountState();
        if (!self->m_running) {
            self->setShowingLogin(true);
            self->setStatus(outcome.description());
        }
    }
}

void AppModel::syncAccountState()
{
    assertMainThread();
    setAccountEmail(m_account->email());
    setAccountBalance(m_account->balance());
    // With no email the history owner is left unchanged; logOut clears it itself.
    if (m_accountEmail.isEmpty())
        return;
    // The owner key comes from the email, and the same key is saved as the history owner
    // preference.
    const QString key = SubtitleHistoryOwner::keyForEmail(m_accountEmail);
    m_historyLibrary->switchOwner(key);
    if (!m_suppressPreferenceWrites)
        m_preferences->setString(AppPreferences::subtitleHistoryOwner, key);
}

// ---- Readiness ----------------------------------------------------------------------------------------

bool AppModel::accountReady() const
{
    // Readiness needs the published state and the client to agree: no restore or outage in
    // progress, an email shown, and a live sign-in.
    return !m_accountRestoring && !m_accountConnectionUnavailable && !m_accountEmail.isEmpty()
        && m_account->isSignedIn();
}

QString AppModel::accountBalanceLabel() const
{
    if (!m_accountBalance)
        return QStringLiteral("额度读取中");
    // Milliseconds are divided by 60000 to give minutes, for example 120000 ms shows 2.
    return QStringLiteral("可用 ") + QString::number(m_accountBalance->availableMs / 60000) + QStringLiteral(" 分钟");
}

QString AppModel::customerStatus() const
{
    // For this provider the checks run in priority order: a retrying restore, then a restore, an
    // outage, no sign-in, and finally the ready text with the balance.
    if (m_provider == RealtimeProviderID::sonvela) {
        if (m_accountRestoring && m_accountConnectionUnavailable)
            return QStringLiteral("正在连接服务，稍后自动重试…");
        if (m_accountRestoring)
            return QStringLiteral("正在恢复登录…");
        if (m_accountConnectionUnavailable)
            return QStringLiteral("服务连接暂不可用，登录信息已保留");
        if (!accountReady())
            return signInStatus;
        if (m_status == readyStatus)
            return QStringLiteral("可开始翻译 · ") + accountBalanceLabel();
        return m_status;
    }
    const QString loadingText = QStringLiteral("正在读取连接信息…");
    // For other providers the ready status becomes a loading note while that provider's
    // credentials are being read; otherwise it becomes a note that the connection is checked at
    // start.
    if (m_status == readyStatus) {
        if (m_provider == RealtimeProviderID::alibaba && m_qwenCredentialBusy)
            return loadingText;
        if (m_provider == RealtimeProviderID::tencent && m_credentialsLoading)
            return loadingText;
        return QStringLiteral("可开始翻译；连接将在开始时验证");
    }
    // A raw status that mentions any of these terms is replaced by a hint to open settings; if it
    // also has a credential term, the configuration hint is chosen over the connection hint.
    static const std::array<QStringView, 13> providerWords = { u"Qwen", u"qwen", u"千问", u"腾讯云", u"阿里云",
        u"DASHSCOPE", u"WebSocket", u"Provider", u"Workspace", u"API Key", u"SecretID", u"SecretKey", u"AppID" };
    static const std::array<QStringView, 4> credentialWords = { u"凭证", u"Key", u"Secret", u"AppID" };
    // Matching is case-sensitive, so each spelling to catch is listed separately.
    const auto containsAny = [this](const auto& words) {
        for (const QStringView word : words) {
            if (m_status.contains(word, Qt::CaseSensitive))
                return true;
        }
        return false;
    };
    if (containsAny(providerWords)) {
        return containsAny(credentialWords) ? QStringLiteral("连接信息需要配置，请在设置中查看")
                                             : QStringLiteral("翻译连接遇到问题，请在设置中查看");
    }
    // A status with this failure prefix gets the connection hint even without provider terms; any
    // other status passes through unchanged.
    if (m_status.startsWith(QStringLiteral("翻译失败：")))
        return QStringLiteral("翻译连接遇到问题，请在设置中查看");
    return m_status;
}

} // namespace sonvela
