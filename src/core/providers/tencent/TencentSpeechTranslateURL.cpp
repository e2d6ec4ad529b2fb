/*
 * Builds the signed WebSocket address for one connection. make first validates the app ID, the
 * optional hotword list and the optional VAD silence time, and throws TranslationFailure at the
 * first failure. It then gathers the parameters and sorts them by key. It signs host, path, appID,
 * "?" and the raw query with HMAC-SHA1 keyed by the secret key. Finally it appends the
 * percent-encoded query and signature to the scheme, host and optional port. Both the signed text
 * and the address use the same sorted list, so they differ only in encoding.
 */
#include "core/providers/tencent/TencentSpeechTranslateURL.h"

#include "core/session/TranslationFailure.h"

#include <QMessageAuthenticationCode>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

namespace sonvela {

namespace {

using Parameter = std::pair<QString, QString>;

// Non-empty, and every character numeric (decimal digits of any script and other numeric characters).
bool isNumericText(const QString& text)
{
    if (text.isEmpty())
        return false;
    // Works on code points, so a character outside the BMP is tested whole and not as two
    // surrogate halves.
    const QList<uint> codePoints = text.toUcs4();
    return std::all_of(codePoints.cbegin(), codePoints.cend(), [](uint c) { return QChar::isNumber(c); });
}

bool containsWhiteSpace(const QString& text)
{
    const QList<uint> codePoints = text.toUcs4();
    return std::any_of(codePoints.cbegin(), codePoints.cend(), [](uint c) { return QChar::isSpace(c); });
}

// A weight is the canonical decimal text of an integer in 1…11 ("+5", "05" and " 5" are not).
bool isValidWeight(const QString& text)
{
    bool ok = false;
    // Converting back with QString::number rejects text that parses but is not in canonical form;
    // for example, "07" parses to 7 but prints as "7", so it fails.
    const qlonglong value = text.toLongLong(&ok, 10);
    return ok && QString::number(value) == text && value >= 1 && value <= 11;
}

bool isValidHotword(const QString& item)
{
    // Because empty parts are kept, "word|" and "|5" give two pieces with one empty and fail
    // below, while "a|b|3" gives three pieces and fails here.
    const QStringList pieces = item.split(u'|', Qt::KeepEmptyParts);
    if (pieces.size() != 2)
        return false;
    const QString& word = pieces[0];
    // The length limit counts UTF-8 bytes, not characters: ten three-byte characters make 30 bytes
    // and pass, while eleven fail.
    if (word.isEmpty() || word.toUtf8().size() > 30 || containsWhiteSpace(word))
        return false;
    return isValidWeight(pieces[1]);
}

bool isValidSilenceTime(int64_t milliseconds, SourceLanguage sourceLanguage)
{
    // Any source language other than English rejects every value; English accepts 500 through 2000
    // inclusive.
    return sourceLanguage == SourceLanguage::english && milliseconds >= 500 && milliseconds <= 2000;
}

// With encode false, values go in as raw UTF-8 for the signed text; with encode true, each value
// is percent-encoded for the address. Keys are always raw; every key make passes is lower-case
// letters and underscores.
QByteArray joinQuery(const std::vector<Parameter>& parameters, bool encode)
{
    QByteArray query;
    for (const auto& [key, value] : parameters) {
        // A separator goes before every pair except the first.
        if (!query.isEmpty())
            query += '&';
        query += key.toUtf8();
        query += '=';
        query += encode ? TencentSpeechTranslateURL::percentEncode(value) : value.toUtf8();
    }
    return query;
}

} // namespace

QUrl TencentSpeechTranslateURL::make(const QString& appID, const QString& secretID, const QString& secretKey,
    SourceLanguage sourceLanguage, TranslationModel model, int64_t timestamp, int64_t nonce,
    const QString& voiceID, const std::optional<QString>& hotwordList, const std::optional<int64_t>& vadSilenceTime,
    const Endpoint& endpoint)
{
    if (!isNumericText(appID))
        TranslationFailure::raise(appIDMessage);
    // Validated before the parameters are built, so a rejected list never reaches the query.
    if (hotwordList)
        validateHotwordList(*hotwordList, sourceLanguage);
    if (vadSilenceTime && !isValidSilenceTime(*vadSilenceTime, sourceLanguage))
        TranslationFailure::raise(vadSilenceTimeMessage);

    // timestamp and expired are both in seconds; for example, timestamp 1000 gives expired 1000 +
    // 3600 = 4600.
    std::vector<Parameter> parameters {
        { QStringLiteral("expired"), QString::number(timestamp + expirySeconds) },
        { QStringLiteral("nonce"), QString::number(nonce) },
        { QStringLiteral("secretid"), secretID },
        { QStringLiteral("source"), rawValue(sourceLanguage) },
        { QStringLiteral("target"), QStringLiteral("zh") },
        { QStringLiteral("timestamp"), QString::number(timestamp) },
        { QStringLiteral("trans_model"), apiValue(model) },
        { QStringLiteral("voice_format"), QStringLiteral("1") },
        { QStringLiteral("voice_id"), voiceID },
    };
    if (hotwordList)
        parameters.emplace_back(QStringLiteral("hotword_list"), *hotwordList);
    if (vadSilenceTime)
        parameters.emplace_back(QStringLiteral("vad_silence_time"), QString::number(*vadSilenceTime));
    // The optional entries are appended last, and sorting moves them into key order: hotword_list
    // lands right after expired, and vad_silence_time lands before voice_format.
    std::sort(parameters.begin(), parameters.end(),
        [](const Parameter& a, const Parameter& b) { return a.first < b.first; });

    // The signed resource holds the host but neither the scheme nor the port, so an endpoint with
    // a port signs the same text as one without.
    const QByteArray resource = endpoint.host.toUtf8() + servicePath.toUtf8() + appID.toUtf8();
    const QByteArray signedText = resource + '?' + joinQuery(parameters, false);
    // The Base64 signature can contain "+", "/" and "=", which are percent-encoded so they cannot
    // alter the query.
    const QByteArray encodedSignature = percentEncode(QString::fromLatin1(signature(QString::fromUtf8(signedText), secretKey)));

    QByteArray address = endpoint.scheme.toUtf8() + "://" + endpoint.host.toUtf8();
    if (endpoint.port)
        address += ':' + QByteArray::number(*endpoint.port);
    address += servicePath.toUtf8() + appID.toUtf8() + '?' + joinQuery(parameters, true) + "&signature="
        + encodedSignature;

    // StrictMode makes malformed text an invalid URL instead of repairing it, and the host check
    // also rejects an endpoint whose host is empty.
    const QUrl url(QString::fromUtf8(address), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        TranslationFailure::raise(invalidAddressMessage);
    return url;
}

QUrl TencentSpeechTranslateURL::make(const QString& appID, const QString& secretID, const QString& secretKey,
    SourceLanguage sourceLanguage, TranslationModel model, int64_t timestamp, int64_t nonce,
    const QString& voiceID, const std::optional<QString>& hotwordList, const std::optional<int64_t>& vadSilenceTime)
{
    // A default Endpoint means wss, serviceHost and no port.
    return make(appID, secretID, secretKey, sourceLanguage, model, timestamp, nonce, voiceID, hotwordList,
        vadSilenceTime, Endpoint());
}

void TencentSpeechTranslateURL::validateHotwordList(const QString& hotwordList, SourceLanguage sourceLanguage)
{
    // The language is checked before the count, so a non-English source fails on language even
    // when the list is malformed.
    if (sourceLanguage != SourceLanguage::english)
        TranslationFailure::raise(hotwordLanguageMessage);
    // An empty string still splits into one empty item, so it passes the count and then fails the
    // item check; a trailing comma likewise adds an empty item that fails.
    const QStringList items = hotwordList.split(u',', Qt::KeepEmptyParts);
    if (items.size() < 1 || items.size() > 128)
        TranslationFailure::raise(hotwordCountMessage);
    for (const QString& item : items) {
        if (!isValidHotword(item))
            TranslationFailure::raise(hotwordItemMessage);
    }
}

void TencentSpeechTranslateURL::validateVadSilenceTime(int64_t milliseconds, SourceLanguage sourceLanguage)
{
    if (!isValidSilenceTime(milliseconds, sourceLanguage))
        TranslationFailure::raise(vadSilenceTimeMessage);
}

QByteArray TencentSpeechTranslateURL::signature(const QString& signedText, const QString& secretKey)
{
    // Both the text and the key are taken as UTF-8 bytes.
    return QMessageAuthenticationCode::hash(signedText.toUtf8(), secretKey.toUtf8(), QCryptographicHash::Sha1)
        .toBase64();
}

QByteArray TencentSpeechTranslateURL::percentEncode(const QString& value)
{
    // Qt's default set of characters left as they are is exactly RFC 3986's unreserved set.
    return QUrl::toPercentEncoding(value);
}

} // namespace sonvela
