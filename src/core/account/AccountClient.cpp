#include "core/account/AccountClient.h"

#include "core/account/AccountCancellation.h"
#include "core/account/AccountError.h"
#include "core/account/AccountMe.h"
#include "core/account/AccountMessages.h"
#include "core/account/AccountOrigin.h"
#include "core/account/AccountProtocol.h"
#include "core/account/NetworkAccountTransport.h"
#include "core/async/AsyncWait.h"
#include "core/async/MainThread.h"
#include "core/async/SerialQueue.h"
#include "core/base/Checks.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTimeZone>
#include <QUuid>
#include <algorithm>

namespace sonvela {

namespace {

// Bounds a service-given validity so that the expiry stays a valid date.
constexpr int64_t kLongestValiditySeconds = 1'000'000'000'000LL;

std::exception_ptr cancellation()
{
    return std::make_exception_ptr(AccountCancellation());
}

} // namespace

// The one running refresh, shared by every caller that waits for it.
struct AccountClient::PendingRefresh {
    QUuid id;
    TaskHandle task;
    bool started = false;
    bool finished = false;
    std::exception_ptr error;
    AsyncEvent done;
};

// One operation of the token store, carried out on the store's thread.
struct AccountClient::StoreOperation {
    std::optional<QString> value;
    std::exception_ptr error;
    AsyncEvent done;
};

QUrl AccountClient::publicOrigin()
{
    static const QUrl origin(QString::fromUtf8(kAccountServiceOrigin));
    return origin;
}

QDateTime AccountClient::distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}

AccountClient::AccountClient(std::shared_ptr<AccountTokenStore> store, Clock now, AccountTransport transport,
    QObject* parent)
    : QObject(parent)
    , m_baseURL(publicOrigin())
    , m_accessExpiry(distantPast())
    , m_now(now ? std::move(now) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
    , m_store(std::move(store))
    , m_storeQueue(std::make_shared<SerialQueue>(QStringLiteral("account token store")))
    , m_transport(transport ? std::move(transport) : NetworkAccountTransport::make())
{
    SONVELA_CHECK(m_store != nullptr, "account client without a token store");
}

AccountClient::~AccountClient()
{
    // A refresh under way ends with the cancellation error once it notices the client is gone.
    if (std::shared_ptr<PendingRefresh> pending = std::exchange(m_refreshTask, nullptr)) {
        pending->task.cancel();
        if (!pending->started)
            finishRefresh(pending, cancellation());
    }
}

// MARK: Public operations

QCoro::Task<void> AccountClient::restore(CancellationToken token)
{
    assertMainThread();
    return runRestore(Self(this), std::move(token));
}

QCoro::Task<void> AccountClient::updateMe(CancellationToken token)
{
    assertMainThread();
    return runUpdateMe(Self(this), std::move(token));
}

QCoro::Task<void> AccountClient::requestCode(QString email, CancellationToken token)
{
    assertMainThread();
    return runRequestCode(Self(this), std::move(email), std::move(token));
}

QCoro::Task<void> AccountClient::verify(QString email, QString code, CancellationToken token)
{
    assertMainThread();
    return runVerify(Self(this), std::move(email), std::move(code), std::move(token));
}

QCoro::Task<void> AccountClient::logout(CancellationToken token)
{
    assertMainThread();
    return runLogout(Self(this), std::move(token));
}

QCoro::Task<QString> AccountClient::validAccessToken(CancellationToken token)
{
    assertMainThread();
    return runValidAccessToken(Self(this), std::move(token));
}

// MARK: Operations

QCoro::Task<void> AccountClient::runRestore(Self self, CancellationToken token)
{
    co_await refresh(self);
    if (!self)
        throw AccountCancellation();
    if (self->m_refreshToken.isEmpty())
        co_return; // nothing was stored: signed out
    co_await runUpdateMe(self, token);
}

QCoro::Task<void> AccountClient::runUpdateMe(Self self, CancellationToken token)
{
    if (!self)
        throw AccountCancellation();
    const int64_t revision = self->m_sessionRevision;
    const QString used = co_await runValidAccessToken(self, token);
    try {
        co_await queryMe(self, used, revision, token);
        co_return;
    } catch (const AccountError& error) {
        if (error.kind() != AccountError::Kind::sessionExpired)
            throw;
    }
    // The access token was rejected.
    checkCurrent(self, token, revision);
    // A token already renewed by another caller while the query was under way is not renewed again.
    if (used == self->m_accessToken) {
        co_await refresh(self);
        checkCurrent(self, token, revision);
    }
    co_await queryMe(self, self->m_accessToken, revision, token);
}

QCoro::Task<void> AccountClient::runRequestCode(Self self, QString email, CancellationToken token)
{
    const QString normalized = AccountProtocol::checkedEmail(email);
    if (!self)
        throw AccountCancellation();
    const AccountRequest request = AccountProtocol::makeJSONPost(self->m_baseURL, AccountProtocol::requestCodePath,
        QJsonObject { { QStringLiteral("email"), normalized } }, std::nullopt);
    const QByteArray body = co_await AccountProtocol::perform(self->m_transport, request, token);
    if (!AccountProtocol::isCodeResponse(body))
        AccountProtocol::throwIncompatible();
}

QCoro::Task<void> AccountClient::runVerify(Self self, QString email, QString code, CancellationToken token)
{
    const QString normalized = AccountProtocol::normalizedEmail(email);
    AccountProtocol::checkCode(code);
    if (!self)
        throw AccountCancellation();
    // A refresh of an older sign-in is cancelled now; the new revision is this sign-in's.
    self->supersedePendingRefresh();
    const int64_t revision = self->m_sessionRevision;
    const AccountRequest request = AccountProtocol::makeJSONPost(self->m_baseURL, AccountProtocol::verifyCodePath,
        QJsonObject { { QStringLiteral("email"), normalized }, { QStringLiteral("code"), code } }, std::nullopt);
    const QByteArray body = co_await AccountProtocol::perform(self->m_transport, request, token);
    const std::optional<AccountTokens> tokens = AccountTokens::fromAnswer(body);
    if (!tokens)
        AccountProtocol::throwIncompatible();
    checkCurrent(self, token, revision);
    co_await accept(self, *tokens, revision, token);
    // The sign-in is stored and kept even when the profile cannot be loaded.
    co_await runUpdateMe(self, token);
}

QCoro::Task<void> AccountClient::runLogout(Self self, CancellationToken token)
{
    if (!self)
        co_return;
    const int64_t revision = self->m_sessionRevision;
    if (self->m_refreshToken.isEmpty()) {
        self->clearLocal();
        co_return;
    }
    QString accessToken;
    bool failed = false;
    try {
        accessToken = co_await runValidAccessToken(self, token);
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed) {
        if (revision == self->m_sessionRevision)
            self->clearLocal();
        co_return;
    }
    // Signed in again meanwhile: that sign-in stays.
    if (revision != self->m_sessionRevision)
        co_return;

    const QString refreshToken = self->m_refreshToken;
    const QUrl origin = self->m_baseURL;
    const AccountTransport transport = self->m_transport;
    const std::shared_ptr<StoreOperation> removed = self->clearLocal();
    // The revocation carries the access token held before the local state was cleared.
    if (refreshToken.isEmpty() || accessToken.isEmpty())
        co_return;
    // The stored token is gone before the service revokes it, so that no revoked token stays stored
    // (a keyring can take a while to delete, and the application may quit right after).
    co_await removed->done.wait(CancellationToken(), tokenDeleteWaitSeconds, WaitClock::boot);
    try {
        const AccountRequest request = AccountProtocol::makeJSONPost(origin, AccountProtocol::logoutPath,
            QJsonObject { { QStringLiteral("refresh_token"), refreshToken } }, accessToken);
        co_await AccountProtocol::perform(transport, request, token);
    } catch (...) {
        // Best effort: the answer and any failure are ignored.
    }
}

QCoro::Task<QString> AccountClient::runValidAccessToken(Self self, CancellationToken)
{
    if (!self)
        throw AccountCancellation();
    if (self->m_refreshToken.isEmpty())
        throw AccountError::message(AccountMessages::signInFirst);
    if (self->m_now() >= self->m_accessExpiry.addMSecs(static_cast<qint64>(-renewalLeewaySeconds * 1000.0))) {
        co_await refresh(self);
        if (!self)
            throw AccountCancellation();
    }
    // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return.
    const QString current = self->m_accessToken;
    co_return current;
}

// MARK: Refresh

QCoro::Task<void> AccountClient::refresh(Self self)
{
    if (!self)
        throw AccountCancellation();
    std::shared_ptr<PendingRefresh> pending = self->m_refreshTask;
    const bool starter = pending == nullptr;
    if (starter) {
        pending = std::make_shared<PendingRefresh>();
        pending->id = QUuid::createUuid();
        const int64_t revision = self->m_sessionRevision;
        pending->task = spawnTask(self.data(), [self, pending, revision](CancellationToken token) -> QCoro::Task<void> {
            pending->started = true;
            std::exception_ptr error;
            try {
                if (!self)
                    throw AccountCancellation();
                co_await performRefresh(self, revision, token);
            } catch (...) {
                error = std::current_exception();
            }
            finishRefresh(pending, error);
        });
        self->m_refreshTask = pending;
    }
    // The shared refresh is not tied to this caller: nothing but a supersede cancels it.
    co_await pending->done.wait(CancellationToken(), std::nullopt);
    if (starter && self && self->m_refreshTask && self->m_refreshTask->id == pending->id)
        self->m_refreshTask.reset();
    if (pending->error)
        std::rethrow_exception(pending->error);
}

QCoro::Task<void> AccountClient::performRefresh(Self self, int64_t revision, CancellationToken token)
{
    QString used = self->m_refreshToken;
    if (used.isEmpty()) {
        const std::optional<QString> stored = co_await readStoredToken(self, token);
        checkCurrent(self, token, revision);
        if (!stored || stored->isEmpty())
            co_return; // nothing stored: no exchange
        self->m_refreshToken = *stored;
        used = *stored;
    }

    bool retryAllowed = true;
    for (;;) {
        std::optional<AccountTokens> tokens;
        try {
            const AccountRequest request = AccountProtocol::makeJSONPost(self->m_baseURL, AccountProtocol::refreshPath,
                QJsonObject { { QStringLiteral("refresh_token"), used } }, std::nullopt);
            const QByteArray body = co_await AccountProtocol::perform(self->m_transport, request, token);
            tokens = AccountTokens::fromAnswer(body);
            if (!tokens)
                AccountProtocol::throwIncompatible();
        } catch (const AccountError& error) {
            if (error.kind() != AccountError::Kind::sessionExpired)
                throw;
        }
        if (tokens) {
            checkCurrent(self, token, revision);
            co_await accept(self, *tokens, revision, token);
            co_return;
        }

        // The service rejected the token: unless another copy of the program has stored a newer one,
        // the sign-in is over.
        checkCurrent(self, token, revision);
        const std::optional<QString> stored = co_await readStoredToken(self, token);
        checkCurrent(self, token, revision);
        if (!stored || stored->isEmpty() || *stored == used) {
            self->clearLocal();
            throw AccountError::sessionExpired();
        }
        self->m_refreshToken = *stored;
        if (!retryAllowed)
            throw AccountError::serviceUnavailable(); // the store keeps changing: try again later
        retryAllowed = false;
        used = *stored;
    }
}

void AccountClient::finishRefresh(const std::shared_ptr<PendingRefresh>& pending, std::exception_ptr error)
{
    if (pending->finished)
        return;
    pending->finished = true;
    pending->error = std::move(error);
    pending->done.fire();
}

// MARK: Store

std::shared_ptr<AccountClient::StoreOperation> AccountClient::startStoreOperation(
    std::function<std::optional<QString>(AccountTokenStore&)> work, QStringView failureMessage)
{
    auto operation = std::make_shared<StoreOperation>();
    std::shared_ptr<AccountTokenStore> store = m_store;
    QObject* application = QCoreApplication::instance();
    const QString failure = failureMessage.toString();
    m_storeQueue->async([operation, store, application, work = std::move(work), failure] {
        try {
            operation->value = work(*store);
        } catch (const AccountError&) {
            operation->error = std::current_exception();
        } catch (...) {
            operation->error = std::make_exception_ptr(AccountError::message(failure));
        }
        postToMainThread(application, [operation] { operation->done.fire(); });
    });
    return operation;
}

QCoro::Task<std::optional<QString>> AccountClient::readStoredToken(Self self, CancellationToken token)
{
    if (!self)
        throw AccountCancellation();
    const std::shared_ptr<StoreOperation> read = self->startStoreOperation(
        [](AccountTokenStore& store) { return store.load(); }, AccountMessages::storeReadFailed);
    const WaitOutcome outcome = co_await read->done.wait(token, std::nullopt);
    if (outcome != WaitOutcome::completed)
        throw AccountCancellation();
    if (read->error)
        std::rethrow_exception(read->error);
    const std::optional<QString> value = read->value;
    co_return value;
}

QCoro::Task<void> AccountClient::accept(Self self, AccountTokens tokens, int64_t revision, CancellationToken)
{
    if (!self)
        throw AccountCancellation();
    const QString refreshToken = tokens.refreshToken;
    const std::shared_ptr<StoreOperation> write = self->startStoreOperation(
        [refreshToken](AccountTokenStore& store) {
            store.save(refreshToken);
            return std::optional<QString>();
        },
        AccountMessages::storeWriteFailed);
    // Storing and adopting belong together: the caller's cancellation does not split them. A newer
    // sign-in or a clear issued while the store wrote has queued its own store work after this one and
    // wins; then nothing is adopted.
    co_await write->done.wait(CancellationToken(), std::nullopt);
    if (write->error)
        std::rethrow_exception(write->error);
    if (!self || self->m_sessionRevision != revision)
        throw AccountCancellation();
    self->m_accessToken = tokens.accessToken;
    self->m_refreshToken = tokens.refreshToken;
    const int64_t validity = std::clamp(tokens.expiresIn, -kLongestValiditySeconds, kLongestValiditySeconds);
    self->m_accessExpiry = self->m_now().addSecs(validity);
    self->m_email = tokens.user.email;
}

// MARK: Profile

QCoro::Task<void> AccountClient::queryMe(Self self, QString accessToken, int64_t revision, CancellationToken token)
{
    if (!self)
        throw AccountCancellation();
    const AccountRequest request = AccountProtocol::makeRequest(self->m_baseURL, AccountProtocol::mePath, accessToken);
    const QByteArray body = co_await AccountProtocol::perform(self->m_transport, request, token);
    const std::optional<AccountMe> me = AccountMe::fromAnswer(body);
    if (!me)
        AccountProtocol::throwIncompatible();
    // A late answer is dropped, so that a sign-out during the query is not undone.
    checkCurrent(self, token, revision);
    self->m_email = me->user.email;
    self->m_balance = me->balance;
}

// MARK: Local state

void AccountClient::checkCurrent(const Self& self, const CancellationToken& token, int64_t revision)
{
    if (!self || token.isCancelled() || self->m_sessionRevision != revision)
        throw AccountCancellation();
}

void AccountClient::supersedePendingRefresh()
{
    ++m_sessionRevision;
    if (std::shared_ptr<PendingRefresh> pending = std::exchange(m_refreshTask, nullptr)) {
        pending->task.cancel();
        // A refresh that has not started yet never will: its waiters get the cancellation error now.
        if (!pending->started)
            finishRefresh(pending, cancellation());
    }
}

std::shared_ptr<AccountClient::StoreOperation> AccountClient::clearLocal()
{
    supersedePendingRefresh();
    const std::shared_ptr<StoreOperation> removed = startStoreOperation(
        [](AccountTokenStore& store) {
            store.remove();
            return std::optional<QString>();
        },
        AccountMessages::storeWriteFailed);
    m_accessToken.clear();
    m_refreshToken.clear();
    m_email.clear();
    m_balance.reset();
    m_accessExpiry = distantPast();
    return removed;
}

} // namespace sonvela
