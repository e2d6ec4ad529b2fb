#pragma once

#include "core/account/AccountError.h"
#include "core/account/AccountRequest.h"
#include "core/account/AccountTransport.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <optional>

// Everything on the wire of the account service: building requests, interpreting answers and checking
// the user's input before anything is sent.
namespace sonvela::AccountProtocol {

inline constexpr QStringView requestCodePath = u"/v1/auth/request-code";
inline constexpr QStringView verifyCodePath = u"/v1/auth/verify-code";
inline constexpr QStringView refreshPath = u"/v1/auth/refresh";
inline constexpr QStringView logoutPath = u"/v1/auth/logout";
inline constexpr QStringView mePath = u"/v1/me";
inline constexpr double timeoutSeconds = 12.0;

// A request for the path below the origin, with "Authorization: Bearer <token>" when a token is given.
// Throws AccountError "服务地址需要安全连接" unless the origin is https with a host, or plain http to
// 127.0.0.1, localhost or ::1.
AccountRequest makeRequest(const QUrl& origin, QStringView path, const std::optional<QString>& token);
// The same request as a JSON POST carrying the body as one compact object.
AccountRequest makeJSONPost(const QUrl& origin, QStringView path, const QJsonObject& body,
    const std::optional<QString>& token);

// Runs the exchange and returns the body of a 2xx answer. Throws AccountCancellation when the transport
// fails while the token is cancelled, otherwise the AccountError the answer maps to.
QCoro::Task<QByteArray> perform(AccountTransport transport, AccountRequest request, CancellationToken token);
// What perform makes of the transport's result: the 2xx body, or the exception it throws.
QByteArray interpret(const AccountTransportResult& result, const CancellationToken& token);

// The error of a non-2xx, non-5xx answer with the given body.
AccountError errorForAnswer(const QByteArray& body);
// The error an error code maps to ("unauthorized" is the expired session).
AccountError errorForCode(const QString& code);

// Answers whose value the client does not use: they only have to decode.
bool isCodeResponse(const QByteArray& body);
bool isLogoutResponse(const QByteArray& body);
// Throws "服务响应格式不兼容，请更新 Quillory" when a 2xx answer did not decode.
[[noreturn]] void throwIncompatible();

// The address trimmed of white space and line breaks and lower-cased.
QString normalizedEmail(const QString& email);
// The normalised address; throws "请输入有效的邮箱地址" unless it holds "@" and no space.
QString checkedEmail(const QString& email);
// Throws "请输入 6 位验证码" unless the code is exactly six user-perceived characters, each numeric.
void checkCode(const QString& code);

} // namespace sonvela::AccountProtocol
