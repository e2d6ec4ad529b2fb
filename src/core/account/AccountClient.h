#pragma once

#include "core/account/AccountBalance.h"
#include "core/account/AccountTokenStore.h"
#include "core/account/AccountTokens.h"
#include "core/account/AccountTransport.h"
#include "core/async/CancellationToken.h"
#include "core/async/TaskSpawner.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace sonvela {

class SerialQueue;

// Holds the user's sign-in with the maker's account service: the access and refresh tokens, the access
// token's expiry, the e-mail address and the time balance. Signs in with an e-mail code, restores the
// sign-in from the stored refresh token, renews the access token shortly before it expires or when the
// service rejects it, reloads the profile and signs out. Main thread only.
//
// Every operation may be overtaken while it waits (for the network, the token store or the shared
// refresh). At most one refresh runs at a time and every caller that needs one waits for it; each
// sign-in and each local clear starts a new revision, and an operation that finds the revision changed
// after a wait drops its result with AccountCancellation. Failures are AccountError; AccountCancellation
// means "no result".
class AccountClient : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // An access token expiring within this many seconds is renewed before use.
    static constexpr double renewalLeewaySeconds = 45.0;
    // How long a sign-out waits for the stored token's deletion before it sends the revocation anyway.
    static constexpr double tokenDeleteWaitSeconds = 30.0;

    // The account service's origin, fixed at build time; also the relay's server address.
    static QUrl publicOrigin();
    // The distant past: the expiry of no access token.
    static QDateTime distantPast();

    // The store is required: the keychain store is a platform service and is wired by the application.
    // The clock defaults to the current wall-clock time, the transport to NetworkAccountTransport.
    // Creating a client touches neither the store nor the network.
    explicit AccountClient(std::shared_ptr<AccountTokenStore> store, Clock now = {}, AccountTransport transport = {},
        QObject* parent = nullptr);
    ~AccountClient() override;

    QUrl baseURL() const { return m_baseURL; }
    QString email() const { return m_email; }
    std::optional<AccountBalance> balance() const { return m_balance; }
    QString accessToken() const { return m_accessToken; }
    QString refreshToken() const { return m_refreshToken; }
    QDateTime accessExpiry() const { return m_accessExpiry; }
    int64_t sessionRevision() const { return m_sessionRevision; }
    bool hasPendingRefresh() const { return m_refreshTask != nullptr; }
    // The client's only test of being signed in: a refresh token is held.
    bool isSignedIn() const { return !m_refreshToken.isEmpty(); }

    // Renews the sign-in from the refresh token held or, without one, from the store; then, when signed
    // in, reloads profile and balance.
    QCoro::Task<void> restore(CancellationToken token = {});
    // Reloads e-mail address and balance.
    QCoro::Task<void> updateMe(CancellationToken token = {});
    // Asks the service to mail a sign-in code to the normalised address. Changes no state.
    QCoro::Task<void> requestCode(QString email, CancellationToken token = {});
    // Exchanges the code for tokens, starting a new sign-in, stores them and loads the profile.
    QCoro::Task<void> verify(QString email, QString code, CancellationToken token = {});
    // Forgets the sign-in at once and then, best effort, asks the service to revoke it. Never fails.
    QCoro::Task<void> logout(CancellationToken token = {});
    // The access token, renewed first when it expires within 45 seconds.
    QCoro::Task<QString> validAccessToken(CancellationToken token = {});

private:
    struct PendingRefresh;
    struct StoreOperation;
    using Self = QPointer<AccountClient>;

    static QCoro::Task<void> runRestore(Self self, CancellationToken token);
    static QCoro::Task<void> runUpdateMe(Self self, CancellationToken token);
    static QCoro::Task<void> runRequestCode(Self self, QString email, CancellationToken token);
    static QCoro::Task<void> runVerify(Self self, QString email, QString code, CancellationToken token);
    static QCoro::Task<void> runLogout(Self self, CancellationToken token);
    static QCoro::Task<QString> runValidAccessToken(Self self, CancellationToken token);

    // The coalescing point: waits for the one pending refresh, starting it when there is none.
    static QCoro::Task<void> refresh(Self self);
    static QCoro::Task<void> performRefresh(Self self, int64_t revision, CancellationToken token);
    // Queues work on the store's thread; the operation's event fires on the main thread once it has run.
    // A failure other than AccountError becomes AccountError with the message.
    std::shared_ptr<StoreOperation> startStoreOperation(std::function<std::optional<QString>(AccountTokenStore&)> work,
        QStringView failureMessage);
    // Loads the stored token on the store's thread.
    static QCoro::Task<std::optional<QString>> readStoredToken(Self self, CancellationToken token);
    // Stores the new refresh token, then adopts the tokens, unless the token was cancelled or the
    // revision changed while the store wrote.
    static QCoro::Task<void> accept(Self self, AccountTokens tokens, int64_t revision, CancellationToken token);
    // The profile query with the given bearer token.
    static QCoro::Task<void> queryMe(Self self, QString accessToken, int64_t revision, CancellationToken token);

    // Throws AccountCancellation when the client is gone, the token cancelled or the revision changed.
    static void checkCurrent(const Self& self, const CancellationToken& token, int64_t revision);

    void supersedePendingRefresh();
    // Clears the signed-in state and queues the stored token's deletion, which the result tells done.
    std::shared_ptr<StoreOperation> clearLocal();
    static void finishRefresh(const std::shared_ptr<PendingRefresh>& pending, std::exception_ptr error);

    const QUrl m_baseURL;
    QString m_email;
    std::optional<AccountBalance> m_balance;
    QString m_accessToken;
    QString m_refreshToken;
    QDateTime m_accessExpiry;
    int64_t m_sessionRevision = 0;
    std::shared_ptr<PendingRefresh> m_refreshTask;
    const Clock m_now;
    const std::shared_ptr<AccountTokenStore> m_store;
    // Runs the store's operations in the order they were issued, off the main thread.
    const std::shared_ptr<SerialQueue> m_storeQueue;
    const AccountTransport m_transport;
};

} // namespace sonvela
