/*
 * Writes the relay client's two text messages and its authorization value, and maps error codes to
 * user-facing text. Every function works only from its arguments.
 */
#include "core/providers/relay/RelayWireProtocol.h"

#include "core/session/ProviderFailureMessages.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace sonvela::RelayWireProtocol {

namespace {

struct ErrorCodeText {
    QStringView code;
    QStringView text;
};

// Searched in order by exact code, and each code appears once. Three of the texts come from
// ProviderFailureMessages instead of literals.
constexpr ErrorCodeText kErrorTexts[] = {
    { u"service_limit_reached", u"服务翻译上限已达到，请联系管理员" },
    { u"service_busy", u"当前同时翻译人数已满，请稍后再试" },
    { u"service_paused", u"管理员已暂停翻译服务" },
    { u"session_active", ProviderFailureMessages::relaySessionActive },
    { u"quota_exhausted", u"可用翻译时长已用完" },
    { u"content_check_blocked", ProviderFailureMessages::relayContentCheckBlocked },
    { u"translator_unavailable", ProviderFailureMessages::relayTranslatorUnavailable },
    { u"unauthorized", u"登录已过期，请重新登录" },
};

} // namespace

QString errorText(const QString& code)
{
    for (const ErrorCodeText& entry : kErrorTexts) {
        if (entry.code == code)
            return entry.text.toString();
    }
    // An unknown code, including an empty one, is wrapped in the generic text with the code in
    // parentheses.
    return QStringLiteral("翻译服务暂时出错（") + code + QStringLiteral("）");
}

QByteArray startMessage(const QString& sourceLanguage, const QString& targetLanguage, const QString& model)
{
    // QJsonObject keeps its keys sorted, so the members come out in alphabetical order, not in the
    // order written here.
    const QJsonObject message {
        { QStringLiteral("type"), QStringLiteral("start") },
        { QStringLiteral("source_language"), sourceLanguage },
        { QStringLiteral("target_language"), targetLanguage },
        { QStringLiteral("model"), model },
    };
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

QByteArray stopMessage()
{
    const QJsonObject message { { QStringLiteral("type"), QStringLiteral("stop") } };
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

QByteArray authorizationValue(const QString& accessToken)
{
    // The token is put after "Bearer " unchanged.
    return QByteArrayLiteral("Bearer ") + accessToken.toUtf8();
}

} // namespace sonvela::RelayWireProtocol
