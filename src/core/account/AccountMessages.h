/*
 * Compile-time UTF-16 views of the account client's user-facing texts, which the protocol code and
 * the token store turn into AccountError messages; each views a literal with static storage, so it
 * stays valid wherever it is kept.
 */
#pragma once

#include <QStringView>

// The user-facing texts of the account client, byte for byte.
namespace sonvela::AccountMessages {

inline constexpr QStringView sessionExpired = u"登录已过期，请重新登录";
inline constexpr QStringView connectionUnavailable = u"无法连接 Quillory 服务，请检查网络后重试";
inline constexpr QStringView serviceUnavailable = u"Quillory 服务暂时不可用，请稍后重新连接";

// Thrown by makeRequest when the origin is neither https with a host nor plain http to a loopback
// host.
inline constexpr QStringView insecureOrigin = u"服务地址需要安全连接";
inline constexpr QStringView notHTTPResponse = u"服务响应异常";
// Thrown by interpret for an oversized answer and by throwIncompatible for a 2xx answer that does
// not decode.
inline constexpr QStringView incompatibleResponse = u"服务响应格式不兼容，请更新 Quillory";
// From here down to accountDisabled are the texts errorForCode maps the service's known error
// codes to.
inline constexpr QStringView inviteRequired = u"此邮箱尚未获邀参加测试";
inline constexpr QStringView invalidEmailCode = u"邮箱地址无效";
inline constexpr QStringView codeCooldown = u"验证码发送太频繁，请稍后再试";
inline constexpr QStringView rateLimited = u"请求过于频繁，请稍后再试";
inline constexpr QStringView mailUnavailable = u"邮件暂时无法发送，请稍后再试";
inline constexpr QStringView invalidCode = u"验证码错误或已过期";
inline constexpr QStringView accountDisabled = u"此账号暂时不可用";
// Any other error code goes between these two.
inline constexpr QStringView unknownCodePrefix = u"服务暂时不可用（";
inline constexpr QStringView unknownCodeSuffix = u"）";

// Thrown by checkedEmail and checkCode before any request is built.
inline constexpr QStringView enterValidEmail = u"请输入有效的邮箱地址";
inline constexpr QStringView enterSixDigitCode = u"请输入 6 位验证码";
inline constexpr QStringView signInFirst = u"请先登录";
inline constexpr QStringView storeReadFailed = u"读取登录信息失败，请重新登录";
inline constexpr QStringView storeWriteFailed = u"保存登录信息失败";

} // namespace sonvela::AccountMessages
