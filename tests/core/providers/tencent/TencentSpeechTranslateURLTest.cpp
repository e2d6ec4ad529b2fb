/*
 * Checks how the speech translation address is built and signed. The query pairs are sorted by key
 * and signed as raw values with HMAC-SHA1 under the secret key. The Base64 signature is appended
 * last, and the values are sent percent-encoded. make validates the AppID, the hotword list and
 * the silence time in a fixed order before signing. It throws TranslationFailure with one message
 * for the first check that fails. An optional endpoint replaces the scheme, host and port, and the
 * host alone enters the signed text.
 */
#include "core/providers/tencent/TencentSpeechTranslateURL.h"
#include "core/session/TranslationFailure.h"
#include "support/core/QStringPrinter.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

#include <ostream>

using namespace sonvela;

namespace {

using URL = TencentSpeechTranslateURL;

// Fixed inputs shared by the vectors, so each expected address and signature stays reproducible.
const QString kAppID = QStringLiteral("1300000001");
const QString kSecretID = QStringLiteral("AKQXu4ujftB4fLGJOee93XAohUXv9MFCBPQF");
const QString kSecretKey = QStringLiteral("gu0k5mNTINxt07oo53jjTKAC1SIBXHRB");
const QString kVoiceID = QStringLiteral("c0a8f0f2-1b2c-4d5e-8f90-123456789abc");

// The message of the failure that fn throws; empty when it throws nothing.
template <typename Fn>
QString failureOf(Fn fn)
{
    try {
        fn();
    } catch (const TranslationFailure& failure) {
        return failure.message();
    }
    return {};
}

// Varies only the validated inputs. Timestamp, nonce, model and keys stay fixed, so the message
// alone tells which check failed.
QString makeFailure(const QString& appID, SourceLanguage source, std::optional<QString> hotwords,
    std::optional<int64_t> silence)
{
    return failureOf([&] {
        URL::make(appID, kSecretID, kSecretKey, source, TranslationModel::lite, 1700000000, 1, kVoiceID, hotwords,
            silence);
    });
}

} // namespace

// Signatures computed with openssl, independently of this code:
//   printf '%s' "<signed text>" | openssl dgst -sha1 -hmac '<secret key>' -binary | base64
TEST(TencentSpeechTranslateURLTest, SignsTheSortedRawQueryAndSendsItEncoded)
{
    struct Vector {
        const char* name;
        QString secretID;
        QString secretKey;
        SourceLanguage source;
        TranslationModel model;
        int64_t nonce;
        QString voiceID;
        std::optional<QString> hotwords;
        std::optional<int64_t> silence;
        QString expectedAddress;
    };
    const Vector vectors[] = {
        // signed text: asr.cloud.tencent.com/asr/speech_translate/1300000001?expired=1700003600&nonce=12345
        //   &secretid=AKIDz8krbsJ5yKBZQpn74WFkmLPx3EXAMPLE&source=en&target=zh&timestamp=1700000000
        //   &trans_model=hunyuan-translation-lite&voice_format=1&voice_id=c0a8f0f2-1b2c-4d5e-8f90-123456789abc
        //   (one line, no spaces), key gu5t9xGARNpq86cd98joQYCN3EXAMPLE → gvI2Rl+v8bDByX9UoU1xUTvVOFE=
        { "nine pairs", kSecretID, kSecretKey, SourceLanguage::english, TranslationModel::lite, 12345, kVoiceID,
            std::nullopt, std::nullopt,
            "wss://asr.cloud.tencent.com/asr/speech_translate/1300000001?expired=1700003600&nonce=12345"
            "&secretid=AKQXu4ujftB4fLGJOee93XAohUXv9MFCBPQF&source=en&target=zh&timestamp=1700000000"
            "&trans_model=hunyuan-translation-lite&voice_format=1&voice_id=c0a8f0f2-1b2c-4d5e-8f90-123456789abc"
            "&signature=gvI2Rl%2Bv8bDByX9UoU1xUTvVOFE%3D" },
        // signed text: ...1300000001?expired=1700003600&hotword_list=hello|5,world|11&nonce=987654321
        //   &secretid=AKIDz8krbsJ5yKBZQpn74WFkmLPx3EXAMPLE&source=en&target=zh&timestamp=1700000000
        //   &trans_model=hunyuan-translation&vad_silence_time=800&voice_format=1
        //   &voice_id=c0a8f0f2-1b2c-4d5e-8f90-123456789abc, same key → Tk8wjrBiD2a7gWS6I4+hCtIyacM=
        { "both optional pairs", kSecretID, kSecretKey, SourceLanguage::english, TranslationModel::standard,
            987654321, kVoiceID, QStringLiteral("hello|5,world|11"), 800,
            "wss://asr.cloud.tencent.com/asr/speech_translate/1300000001?expired=1700003600"
            "&hotword_list=hello%7C5%2Cworld%7C11&nonce=987654321&secretid=AKQXu4ujftB4fLGJOee93XAohUXv9MFCBPQF"
            "&source=en&target=zh&timestamp=1700000000&trans_model=hunyuan-translation&vad_silence_time=800"
            "&voice_format=1&voice_id=c0a8f0f2-1b2c-4d5e-8f90-123456789abc&signature=Tk8wjrBiD2a7gWS6I4%2BhCtIyacM%3D" },
        // signed text: ...1300000001?expired=1700003600&nonce=1&secretid=AKIDexample&source=auto&target=zh
        //   &timestamp=1700000000&trans_model=hunyuan-translation&voice_format=1&voice_id=voice/id+1,
        //   key secret-key → gutALIXL4Qc/wk5kFvZ0l9Q+51A=
        { "raw values signed, encoded values sent", QStringLiteral("AKIDexample"), QStringLiteral("secret-key"),
            SourceLanguage::automatic, TranslationModel::standard, 1, QStringLiteral("voice/id+1"), std::nullopt,
            std::nullopt,
            "wss://asr.cloud.tencent.com/asr/speech_translate/1300000001?expired=1700003600&nonce=1"
            "&secretid=AKIDexample&source=auto&target=zh&timestamp=1700000000&trans_model=hunyuan-translation"
            "&voice_format=1&voice_id=voice%2Fid%2B1&signature=gutALIXL4Qc%2Fwk5kFvZ0l9Q%2B51A%3D" },
    };
    // Each vector uses the same timestamp, 1700000000.
    for (const Vector& vector : vectors) {
        const QUrl url = URL::make(kAppID, vector.secretID, vector.secretKey, vector.source, vector.model,
            1700000000, vector.nonce, vector.voiceID, vector.hotwords, vector.silence);
        // The fully encoded form compares the escapes exactly as they go out: %2B, %2F, %3D, %7C
        // and %2C.
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), vector.expectedAddress) << vector.name;
    }
}

TEST(TencentSpeechTranslateURLTest, PercentEncodesEveryByteOutsideTheUnreservedSet)
{
    // The unreserved set passes unchanged. A space becomes %20, not +. A non-ASCII character is
    // escaped byte by byte in its UTF-8 form, in upper-case hex.
    EXPECT_EQ(URL::percentEncode(QStringLiteral("AZaz09-._~")), "AZaz09-._~");
    EXPECT_EQ(URL::percentEncode(QStringLiteral("a b+/=|,?&%")), "a%20b%2B%2F%3D%7C%2C%3F%26%25");
    EXPECT_EQ(URL::percentEncode(QStringLiteral("热")), "%E7%83%AD");
}

// The signed text starts with the host alone, without ":4567".
TEST(TencentSpeechTranslateURLTest, PointsAtALoopbackEndpointWithoutSigningItsPort)
{
    URL::Endpoint endpoint;
    endpoint.scheme = QStringLiteral("ws");
    endpoint.host = QStringLiteral("127.0.0.1");
    endpoint.port = 4567;
    const QUrl url = URL::make(kAppID, kSecretID, kSecretKey, SourceLanguage::english, TranslationModel::lite,
        1700000000, 12345, kVoiceID, std::nullopt, std::nullopt, endpoint);
    EXPECT_EQ(url.scheme(), "ws");
    EXPECT_EQ(url.port(), 4567);
    // printf '%s' '127.0.0.1/asr/speech_translate/1300000001?expired=1700003600&nonce=12345&secretid=AKIDz8krbsJ5yKBZQpn74WFkmLPx3EXAMPLE&source=en&target=zh&timestamp=1700000000&trans_model=hunyuan-translation-lite&voice_format=1&voice_id=c0a8f0f2-1b2c-4d5e-8f90-123456789abc' |
    //   openssl dgst -sha1 -hmac 'gu5t9xGARNpq86cd98joQYCN3EXAMPLE' -binary | base64
    const QString signedText = QStringLiteral("127.0.0.1/asr/speech_translate/1300000001?")
        + QUrlQuery(url).query(QUrl::FullyDecoded).section(QStringLiteral("&signature="), 0, 0);
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("signature"), QUrl::FullyDecoded),
        QString::fromLatin1(URL::signature(signedText, kSecretKey)));
}

// The AppID is checked first, so "12a4" reports the AppID even with bad hotwords and silence. Then
// come the hotword language, the hotword items and the silence. The silence bounds 500 and 2000
// are inclusive, and automatic source refuses any silence.
TEST(TencentSpeechTranslateURLTest, ChecksInOrderAndReportsOnlyTheFirstFailure)
{
    const SourceLanguage en = SourceLanguage::english;
    const SourceLanguage ja = SourceLanguage::japanese;
    const QString ok = QStringLiteral("hello|5");
    const struct {
        QString appID;
        SourceLanguage source;
        std::optional<QString> hotwords;
        std::optional<int64_t> silence;
        QStringView expected;
    } cases[] = {
        { "1300000001", en, ok, 1000, u"" },
        { "１２３", en, std::nullopt, std::nullopt, u"" }, // full-width digits are numeric
        { "12a4", en, QStringLiteral("bad"), 5, URL::appIDMessage },
        { "", en, std::nullopt, std::nullopt, URL::appIDMessage },
        { "1300000001", ja, ok, 5, URL::hotwordLanguageMessage },
        { "1300000001", en, QStringLiteral(""), 5, URL::hotwordItemMessage },
        { "1300000001", en, ok, 499, URL::vadSilenceTimeMessage },
        { "1300000001", en, ok, 2001, URL::vadSilenceTimeMessage },
        { "1300000001", en, ok, 500, u"" },
        { "1300000001", en, ok, 2000, u"" },
        { "1300000001", SourceLanguage::automatic, std::nullopt, 1000, URL::vadSilenceTimeMessage },
    };
    for (const auto& c : cases)
        EXPECT_EQ(makeFailure(c.appID, c.source, c.hotwords, c.silence), c.expected.toString()) << c.appID.toStdString();
}

// A host containing a space makes the address invalid; this check is separate from the validation
// order.
TEST(TencentSpeechTranslateURLTest, RefusesAnAddressThatIsNotAURL)
{
    URL::Endpoint endpoint;
    endpoint.host = QStringLiteral("bad host");
    EXPECT_EQ(failureOf([&] {
        URL::make(kAppID, kSecretID, kSecretKey, SourceLanguage::english, TranslationModel::lite, 1700000000, 1,
            kVoiceID, std::nullopt, std::nullopt, endpoint);
    }),
        URL::invalidAddressMessage.toString());
}

// Words may be at most 30 UTF-8 bytes: ten three-byte characters pass and eleven fail. The list
// may hold up to 128 items, and 129 gets its own count message. The weight is a plain decimal from
// 1 to 11, with no sign, leading zero or space. Words have no whitespace, there are no empty
// items, and a weight too long for any integer is an item error.
TEST(TencentSpeechTranslateURLTest, ValidatesHotWordLists)
{
    const QString item = URL::hotwordItemMessage.toString();
    QStringList many;
    for (int i = 0; i < 129; ++i)
        many << QStringLiteral("w%1|3").arg(i);
    const QString ten = QString(10, QChar(0x70ed)); // ten three-byte characters: 30 bytes
    const struct {
        QString list;
        QString expected;
    } cases[] = {
        { "hello|5", "" },
        { "hello|5,world|11", "" },
        { ten + "|1", "" },
        { many.mid(1).join(','), "" },
        { many.join(','), URL::hotwordCountMessage.toString() },
        { ten + QChar(0x70ed) + "|1", item },
        { "hello|12", item },
        { "hello|0", item },
        { "hello", item },
        { "hello|5|6", item },
        { "good day|5", item },
        { "good\tday|5", item },
        { "|5", item },
        { "hello|", item },
        { "hello|05", item },
        { "hello|+5", item },
        { "hello| 5", item },
        { "hello|5,", item },
        { ",hello|5", item },
        { "hello|5,,world|3", item },
        { "", item },
        { "hello|99999999999999999999", item },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { URL::validateHotwordList(c.list, SourceLanguage::english); }), c.expected)
            << c.list.left(60).toStdString();
    }
    // An otherwise valid list is refused for Japanese source audio.
    EXPECT_EQ(failureOf([] { URL::validateHotwordList(QStringLiteral("hello|5"), SourceLanguage::japanese); }),
        URL::hotwordLanguageMessage.toString());
}

// For English, 500 to 2000 ms is accepted with both ends inclusive. Automatic and Korean sources
// refuse even 1000 ms.
TEST(TencentSpeechTranslateURLTest, ValidatesTheSilenceTime)
{
    const QString message = URL::vadSilenceTimeMessage.toString();
    const struct {
        int64_t value;
        SourceLanguage source;
        QString expected;
    } cases[] = {
        { 500, SourceLanguage::english, "" },
        { 2000, SourceLanguage::english, "" },
        { 499, SourceLanguage::english, message },
        { 2001, SourceLanguage::english, message },
        { 1000, SourceLanguage::automatic, message },
        { 1000, SourceLanguage::korean, message },
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf([&] { URL::validateVadSilenceTime(c.value, c.source); }), c.expected) << c.value;
}
