#include "validation/history/HistoryRenderAccount.h"

#include "core/account/AccountClient.h"
#include "core/account/AccountTokenStore.h"
#include "core/async/AsyncWait.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>

namespace sonvela {

namespace {

const QString fixtureEmail = QStringLiteral("history-fixture@example.invalid");
const QString refreshPrefix = QStringLiteral("sample-rotators-");
const QString accessPrefix = QStringLiteral("sample-gateway-");

// The stored refresh token, in memory.
class RenderTokenStore final : public AccountTokenStore {
public:
    std::optional<QString> load() override
    {
        const std::lock_guard lock(m_lock);
        return m_token;
    }
    void save(const QString& token) override
    {
        const std::lock_guard lock(m_lock);
        m_token = token;
    }
    void remove() noexcept override
    {
        const std::lock_guard lock(m_lock);
        m_token.reset();
    }

private:
    std::mutex m_lock;
    std::optional<QString> m_token = refreshPrefix + QLatin1Char('0');
};

// The account service the render models restore from: refreshes rotate the tokens, the account query
// answers for the latest access token only, sign-outs are acknowledged. Main thread only.
struct RenderAccountService {
    int64_t sequence = 0;
    QString acceptedRefresh = refreshPrefix + QLatin1Char('0');

    static QJsonObject user() { return { { "id", "fixture-user" }, { "email", fixtureEmail } }; }

    AccountTransportResult answer(const AccountRequest& request)
    {
        const QString path = request.url.path();
        if (path.endsWith(QStringLiteral("/refresh"))) {
            const QJsonObject body = QJsonDocument::fromJson(request.body.left(4096)).object();
            if (body.value(QStringLiteral("refresh_token")).toString() != acceptedRefresh)
                return refused();
            return tokenReply();
        }
        if (path.endsWith(QStringLiteral("/verify-code")))
            return tokenReply();
        if (path.endsWith(QStringLiteral("/logout")))
            return AccountTransportResult::http(200, QByteArrayLiteral("{\"signed_out\":true}"));
        const QByteArray expected = QByteArrayLiteral("Bearer ") + (accessPrefix + QString::number(sequence)).toUtf8();
        if (request.header(QByteArrayLiteral("Authorization")) != expected)
            return refused();
        const QJsonObject balance { { "granted_ms", 3600000 }, { "used_ms", 600000 }, { "remaining_ms", 3000000 },
            { "available_ms", 3000000 } };
        return json(QJsonObject { { "user", user() }, { "balance", balance } });
    }

    AccountTransportResult tokenReply()
    {
        ++sequence;
        acceptedRefresh = refreshPrefix + QString::number(sequence);
        return json(QJsonObject { { "access_token", accessPrefix + QString::number(sequence) },
            { "refresh_token", acceptedRefresh }, { "expires_in", 900 }, { "user", user() } });
    }

    static AccountTransportResult refused()
    {
        return AccountTransportResult::http(401, QByteArrayLiteral("{\"error\":{\"code\":\"unauthorized\"}}"));
    }

    static AccountTransportResult json(const QJsonObject& object)
    {
        return AccountTransportResult::http(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
};

QCoro::Task<AccountTransportResult> exchange(std::shared_ptr<RenderAccountService> service, AccountRequest request,
    CancellationToken token)
{
    // A refresh takes a short while, as a real one does.
    if (request.url.path().endsWith(QStringLiteral("/refresh"))) {
        const WaitOutcome outcome = co_await sleepFor(0.02, token, WaitClock::uptime);
        if (outcome == WaitOutcome::cancelled)
            co_return AccountTransportResult::failure();
    }
    co_return service->answer(request);
}

} // namespace

HistoryRenderAccount HistoryRenderAccount::make()
{
    auto service = std::make_shared<RenderAccountService>();
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    AccountTransport transport = [service](AccountRequest request, CancellationToken token) {
        return exchange(service, std::move(request), std::move(token));
    };
    auto client = std::make_shared<AccountClient>(std::make_shared<RenderTokenStore>(), [now] { return now; }, transport);
    return { service, client };
}

} // namespace sonvela
