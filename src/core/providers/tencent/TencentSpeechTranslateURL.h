#pragma once

#include "core/session/SourceLanguage.h"
#include "core/session/TranslationModel.h"

#include <QString>
#include <QStringView>
#include <QUrl>
#include <cstdint>
#include <optional>

namespace sonvela {

// The signed address of one Tencent Cloud speech-translation connection. Every request parameter
// travels in the query, sorted by key, followed by an HMAC-SHA1 signature over the unencoded query.
// Failures throw TranslationFailure with the user-facing sentence. Pure functions; any thread.
class TencentSpeechTranslateURL {
public:
    TencentSpeechTranslateURL() = delete;

    // Tencent Cloud's speech-recognition WebSocket host; signed and addressed alike.
    static constexpr QStringView serviceHost = u"asr.cloud.tencent.com";
    static constexpr QStringView servicePath = u"/asr/speech_translate/";
    static constexpr int64_t expirySeconds = 3600;

    static constexpr QStringView appIDMessage = u"AppID 应为腾讯云账号中的数字 ID";
    static constexpr QStringView hotwordLanguageMessage
        = u"当前腾讯云热词实验仅支持英语；日语／韩语热词握手失败（7000），已阻止发起连接";
    static constexpr QStringView hotwordCountMessage = u"腾讯云临时热词必须包含 1–128 项";
    static constexpr QStringView hotwordItemMessage
        = u"热词须为 词|权重；词不含空格、UTF-8 不超过 30 字节，权重为 1–11";
    static constexpr QStringView vadSilenceTimeMessage = u"VAD 静音时长实验仅支持英语，范围为 500–2000 毫秒";
    static constexpr QStringView invalidAddressMessage = u"腾讯云连接地址生成失败";

    // Where the address points. The default is the service; tests point it at a loopback server. The
    // host is signed; the scheme and the port are only part of the address.
    struct Endpoint {
        QString scheme = QStringLiteral("wss");
        QString host = serviceHost.toString();
        std::optional<quint16> port;
    };

    static QUrl make(const QString& appID, const QString& secretID, const QString& secretKey,
        SourceLanguage sourceLanguage, TranslationModel model, int64_t timestamp, int64_t nonce,
        const QString& voiceID, const std::optional<QString>& hotwordList,
        const std::optional<int64_t>& vadSilenceTime, const Endpoint& endpoint);
    // The address of the service itself.
    static QUrl make(const QString& appID, const QString& secretID, const QString& secretKey,
        SourceLanguage sourceLanguage, TranslationModel model, int64_t timestamp, int64_t nonce,
        const QString& voiceID, const std::optional<QString>& hotwordList,
        const std::optional<int64_t>& vadSilenceTime);

    static void validateHotwordList(const QString& hotwordList, SourceLanguage sourceLanguage);
    static void validateVadSilenceTime(int64_t milliseconds, SourceLanguage sourceLanguage);

    // Base64 of HMAC-SHA1 over the signed text ("<host>/asr/speech_translate/<appID>?<raw query>"),
    // keyed with the secret key; not yet percent-encoded.
    static QByteArray signature(const QString& signedText, const QString& secretKey);
    // Keeps A–Z, a–z, 0–9, "-", ".", "_" and "~"; every other UTF-8 byte becomes %XX (upper-case).
    static QByteArray percentEncode(const QString& value);
};

} // namespace sonvela
