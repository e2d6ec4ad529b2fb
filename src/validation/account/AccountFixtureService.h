#pragma once

#include "core/account/AccountRequest.h"
#include "core/account/AccountTransport.h"
#include "core/async/CancellationToken.h"
#include "validation/account/AccountFixtureStore.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>

namespace sonvela {
class AccountClient;
}

namespace sonvela::AccountSessionValidation {

// A scripted account service for the real AccountClient: it answers token refreshes, code sign-ins,
// sign-outs and account queries from memory, rotates its tokens like the real service, counts refresh
// requests, can hold a refresh or an account query open until the scenario lets it go, and owns the
// clock the client reads. Nothing reaches the network or the keyring.
//
// Main thread only, apart from the store. The scenario reads and writes the public fields directly;
// they are plain values because the transport, the client and the scenario all run on the main thread
// and only interleave where one of them waits. Hold it in a shared_ptr: the clients it makes keep it
// alive.
class Fixture : public std::enable_shared_from_this<Fixture> {
public:
    // A reserved domain that never resolves.
    static inline const QString email = QStringLiteral("renewal@fixture.invalid");
    static inline const QString refreshTokenPrefix = QStringLiteral("sample-rotators-");
    static inline const QString accessTokenPrefix = QStringLiteral("sample-gateway-");
    static constexpr int64_t accessLifetimeSeconds = 900;
    // Seconds since 1970 at which the clock starts (15 January 2027, 08:00 UTC).
    static constexpr int64_t startSeconds = 1'800'000'000;
    // The poll step of held requests.
    static constexpr double holdPollSeconds = 0.005;

    // Refresh modes; any other text behaves like "online".
    static inline const QString online = QStringLiteral("online");
    static inline const QString blocked = QStringLiteral("blocked");
    static inline const QString offline = QStringLiteral("offline");
    static inline const QString serverError = QStringLiteral("server-error");
    static inline const QString churn = QStringLiteral("churn");
    static inline const QString expired = QStringLiteral("expired");

    Fixture();

    // A signed-out client on the public origin whose token store, clock and transport are this
    // fixture's. Each of them keeps the fixture alive.
    std::unique_ptr<AccountClient> client();

    // Answers one request of the client (see the modes above). Held requests end only when released;
    // their wait always yields to the event loop, cancelled or not.
    QCoro::Task<AccountTransportResult> transport(AccountRequest request, CancellationToken token);

    // The token answer for the current sequence and accepted refresh token, status 200.
    AccountTransportResult tokenReply() const;
    // A text answer with the status.
    static AccountTransportResult reply(int status, const QString& body);

    // The access token the account query accepts now.
    QString currentAccessToken() const { return accessTokenPrefix + QString::number(sequence); }

    const std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    QString acceptedRefresh = MemoryStore::initialToken;
    int64_t sequence = 0;
    int64_t refreshCalls = 0;
    QString mode = online;
    double delay = 0.02;
    bool rejectMeOnce = false;
    QDateTime now;
    bool enteredRefresh = false;
    bool releaseRefresh = false;
    bool pauseMe = false;
    bool enteredMe = false;
    bool releaseMe = false;

private:
    static QCoro::Task<AccountTransportResult> answer(std::shared_ptr<Fixture> self, AccountRequest request,
        CancellationToken token);
    static QCoro::Task<AccountTransportResult> answerRefresh(std::shared_ptr<Fixture> self, AccountRequest request,
        CancellationToken token);
    static QCoro::Task<AccountTransportResult> answerMe(std::shared_ptr<Fixture> self, AccountRequest request);
    // Advances the sequence and issues the next refresh token.
    void rotate();
};

} // namespace sonvela::AccountSessionValidation
