/*
 * Checks the session layer's value types, each test on its own: exact raw-value parsing of
 * languages, models and provider ids, and the per-language display tables. It also covers
 * SubtitleLine equality, error descriptions, and the audio queue's byte-to-millisecond arithmetic.
 * Further cases cover how the queue monitor treats negative or non-finite input, and the
 * stereo-to-mono downmix. The tests share only the NaN and infinity constants.
 */
#include "core/session/AudioQueueMonitor.h"
#include "core/session/AudioQueueSnapshot.h"
#include "core/audio/PCMDownmixer.h"
#include "core/session/RealtimeProviderError.h"
#include "core/session/RealtimeProviderID.h"
#include "core/session/SourceLanguage.h"
#include "core/session/SubtitleLine.h"
#include "core/session/TargetLanguage.h"
#include "core/session/TranslationFailure.h"
#include "core/session/TranslationModel.h"

#include <QSet>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace sonvela;

namespace {

// NaN and infinity feed the invalid-input cases of the queue monitor and the downmixer.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

} // namespace

// --- Languages and models ------------------------------------------------------------------------

TEST(SessionModel, SourceLanguageParsingIsExactAndCaseSensitive)
{
    // Parsing matches the raw code exactly. Upper case, a trailing space, a prefix of a code, the
    // empty string and a display name are all refused.
    struct Case {
        const char* text;
        std::optional<SourceLanguage> expected;
    };
    const Case cases[] = {
        { "auto", SourceLanguage::automatic },
        { "zh", SourceLanguage::chinese },
        { "en", SourceLanguage::english },
        { "yue", SourceLanguage::cantonese },
        { "tr", SourceLanguage::turkish },
        { "EN", std::nullopt },
        { "Auto", std::nullopt },
        { "en ", std::nullopt },
        { "yu", std::nullopt },
        { "", std::nullopt },
        { "自动识别", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(fromRawValue<SourceLanguage>(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(SessionModel, TargetLanguageParsingRefusesAutoAndKeepsCodes)
{
    struct Case {
        const char* text;
        std::optional<TargetLanguage> expected;
    };
    // "auto" has no target counterpart, so it is refused here although it parses as a source.
    const Case cases[] = {
        { "auto", std::nullopt },
        { "zh", TargetLanguage::chinese },
        { "yue", TargetLanguage::cantonese },
        { "ko", TargetLanguage::korean },
        { "tr", TargetLanguage::turkish },
        { "ZH", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(fromRawValue<TargetLanguage>(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(SessionModel, SourceLanguageTableMatchesTheProductTexts)
{
    // A row's position must equal the language's position in allCases. realtime is the expected
    // usesRealtimeTranslation result.
    struct Row {
        SourceLanguage language;
        const char* rawValue;
        const char* displayName; // nullptr: any non-empty Chinese name
        const char* transcriptLabel;
        bool realtime;
    };
    const Row rows[] = {
        { SourceLanguage::automatic, "auto", "自动识别", "原文", false },
        { SourceLanguage::chinese, "zh", "中文", "原文", false },
        { SourceLanguage::english, "en", "英语", "英文", true },
        { SourceLanguage::japanese, "ja", "日语", "日文", true },
        { SourceLanguage::korean, "ko", "韩语", "韩文", true },
        { SourceLanguage::russian, "ru", "俄语", "原文", false },
        { SourceLanguage::french, "fr", nullptr, "原文", false },
        { SourceLanguage::german, "de", nullptr, "原文", false },
        { SourceLanguage::portuguese, "pt", nullptr, "原文", false },
        { SourceLanguage::spanish, "es", nullptr, "原文", false },
        { SourceLanguage::italian, "it", nullptr, "原文", false },
        { SourceLanguage::indonesian, "id", nullptr, "原文", false },
        { SourceLanguage::vietnamese, "vi", nullptr, "原文", false },
        { SourceLanguage::thai, "th", nullptr, "原文", false },
        { SourceLanguage::arabic, "ar", nullptr, "原文", false },
        { SourceLanguage::cantonese, "yue", nullptr, "原文", false },
        { SourceLanguage::hindi, "hi", nullptr, "原文", false },
        { SourceLanguage::greek, "el", nullptr, "原文", false },
        { SourceLanguage::turkish, "tr", nullptr, "原文", false },
    };

    // Rows are compared by index, so the table must list the languages in allCases order.
    const std::vector<SourceLanguage>& all = allCases<SourceLanguage>();
    ASSERT_EQ(all.size(), std::size(rows));
    QSet<QString> names;
    for (size_t index = 0; index < all.size(); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.rawValue);
        EXPECT_EQ(all[index], row.language);
        EXPECT_EQ(rawValue(row.language), QString::fromUtf8(row.rawValue));
        EXPECT_EQ(fromRawValue<SourceLanguage>(rawValue(row.language)), row.language);
        if (row.displayName) {
            EXPECT_EQ(displayName(row.language), QString::fromUtf8(row.displayName));
        }
        EXPECT_FALSE(displayName(row.language).isEmpty());
        names.insert(displayName(row.language));
        EXPECT_EQ(transcriptLabel(row.language), QString::fromUtf8(row.transcriptLabel));
        // Every source language except automatic is expected to be Qwen-supported.
        EXPECT_EQ(isQwenSupported(row.language), row.language != SourceLanguage::automatic);
        EXPECT_EQ(usesRealtimeTranslation(row.language), row.realtime);
    }
    // The set shrinks on any duplicate, so equal sizes prove the display names distinct, including
    // those checked only for being non-empty.
    EXPECT_EQ(names.size(), static_cast<qsizetype>(all.size())) << "display names must be distinct";

    // The Tencent choices are automatic followed by exactly the three rows marked realtime, in
    // table order.
    const std::vector<SourceLanguage> tencent = { SourceLanguage::automatic, SourceLanguage::english,
        SourceLanguage::japanese, SourceLanguage::korean };
    EXPECT_EQ(tencentChoices(), tencent);
}

TEST(SessionModel, TargetLanguagesAreTheSourceLanguagesWithoutAutomatic)
{
    // Targets are the sources shifted by one. Target i pairs with source i+1 because automatic is
    // the first source, as the table test checks. For example, targets[0] (chinese) pairs with
    // sources[1], "zh".
    const std::vector<TargetLanguage>& targets = allCases<TargetLanguage>();
    const std::vector<SourceLanguage>& sources = allCases<SourceLanguage>();
    ASSERT_EQ(targets.size(), 18u);
    EXPECT_EQ(targets.front(), TargetLanguage::chinese);
    EXPECT_EQ(displayName(TargetLanguage::chinese), QStringLiteral("中文"));
    for (size_t index = 0; index < targets.size(); ++index) {
        const SourceLanguage source = sources[index + 1];
        SCOPED_TRACE(rawValue(source).toStdString());
        EXPECT_EQ(rawValue(targets[index]), rawValue(source));
        EXPECT_EQ(displayName(targets[index]), displayName(source));
        EXPECT_EQ(fromRawValue<TargetLanguage>(rawValue(source)), targets[index]);
    }
}

// Models parse only from their Chinese names. apiValue gives the service model id, which is
// refused as a raw value, as are the English words.
TEST(SessionModel, TranslationModelParsesOnlyItsChineseNames)
{
    EXPECT_EQ(fromRawValue<TranslationModel>(QStringLiteral("轻量版")), TranslationModel::lite);
    EXPECT_EQ(fromRawValue<TranslationModel>(QStringLiteral("标准版")), TranslationModel::standard);
    EXPECT_EQ(fromRawValue<TranslationModel>(QStringLiteral("standard")), std::nullopt);
    EXPECT_EQ(fromRawValue<TranslationModel>(QStringLiteral("hunyuan-translation")), std::nullopt);
    EXPECT_EQ(fromRawValue<TranslationModel>(QStringLiteral("lite")), std::nullopt);

    EXPECT_EQ(apiValue(TranslationModel::lite), QStringLiteral("hunyuan-translation-lite"));
    EXPECT_EQ(apiValue(TranslationModel::standard), QStringLiteral("hunyuan-translation"));
    const std::vector<TranslationModel> order = { TranslationModel::lite, TranslationModel::standard };
    EXPECT_EQ(allCases<TranslationModel>(), order);
}

TEST(SessionModel, SubtitleLinesAreEqualOnlyWhenEveryFieldIs)
{
    // Aggregate order is id, text, confirmedCharacters, isNewest, opacity. Each field below is
    // changed alone, so each one must take part in equality. Even opacity 0.999 against 1.0 counts
    // as a difference.
    const SubtitleLine base { QStringLiteral("s1:row:0"), QStringLiteral("你好世界"), 2, true, 1.0 };
    EXPECT_EQ(base, base);

    SubtitleLine other = base;
    other.opacity = 0.999;
    EXPECT_NE(base, other);
    other = base;
    other.id = QStringLiteral("s1:row:1");
    EXPECT_NE(base, other);
    other = base;
    other.text = QStringLiteral("你好");
    EXPECT_NE(base, other);
    other = base;
    other.confirmedCharacters = 3;
    EXPECT_NE(base, other);
    other = base;
    other.isNewest = false;
    EXPECT_NE(base, other);
}

// description() and what() both return the message. what() is read back as UTF-8, so the Chinese
// text must survive that conversion.
TEST(SessionModel, ErrorsDescribeThemselvesWithTheirMessage)
{
    const QString text = QStringLiteral("腾讯云 Provider 当前只支持译为中文");
    const RealtimeProviderError error = RealtimeProviderError::unsupportedConfiguration(text);
    EXPECT_EQ(error.description(), text);
    EXPECT_EQ(QString::fromUtf8(error.what()), text);

    const TranslationFailure failure(QStringLiteral("腾讯云错误 4002：bad request"));
    EXPECT_EQ(failure.description(), QStringLiteral("腾讯云错误 4002：bad request"));
    EXPECT_EQ(QString::fromUtf8(failure.what()), failure.message());
}

// --- Provider identifiers -------------------------------------------------------------------------

TEST(SessionModel, ProviderIDParsingIsExactAndCaseSensitive)
{
    struct Case {
        const char* text;
        std::optional<RealtimeProviderID> expected;
    };
    // As with languages, provider ids match exactly: case, trailing space and another provider
    // name are refused.
    const Case cases[] = {
        { "tencent", RealtimeProviderID::tencent },
        { "alibaba", RealtimeProviderID::alibaba },
        { "sonvela", RealtimeProviderID::sonvela },
        { "Sonvela", std::nullopt },
        { "TENCENT", std::nullopt },
        { "sonvela ", std::nullopt },
        { "qwen", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(fromRawValue<RealtimeProviderID>(QString::fromUtf8(c.text)), c.expected) << c.text;

    // allCases order is fixed at tencent, alibaba, sonvela, and every id round-trips through its
    // raw value.
    const std::vector<RealtimeProviderID> order = { RealtimeProviderID::tencent, RealtimeProviderID::alibaba,
        RealtimeProviderID::sonvela };
    EXPECT_EQ(allCases<RealtimeProviderID>(), order);
    for (RealtimeProviderID id : order)
        EXPECT_EQ(fromRawValue<RealtimeProviderID>(rawValue(id)), id);
}

// --- Audio queue accounting ------------------------------------------------------------------------

TEST(SessionModel, QueueSnapshotPendingAndDelayedBoundaries)
{
    struct Case {
        int64_t accepted;
        int64_t sent;
        double pendingMs;
        bool delayed;
    };
    // Pending time is (accepted - sent) / 32 ms, floored at zero. For example, 64,000 bytes gives
    // 2000 ms and 79,999 gives 2499.96875 ms. Delayed starts at exactly 2500 ms: 80,000 bytes, or
    // 112,000 - 32,000.
    const Case cases[] = {
        { 0, 0, 0, false },
        { 64'000, 0, 2000, false },
        { 79'999, 0, 2499.96875, false },
        { 80'000, 0, 2500, true },
        { 112'000, 32'000, 2500, true },
        { 1'000, 5'000, 0, false }, // more sent than accepted: never negative
    };
    for (const Case& c : cases) {
        // Fields are accepted bytes, sent bytes and the duration of the last send call, nullopt
        // before any send.
        const AudioQueueSnapshot snapshot { c.accepted, c.sent, std::nullopt };
        EXPECT_DOUBLE_EQ(snapshot.pendingMs(), c.pendingMs) << c.accepted << " / " << c.sent;
        EXPECT_EQ(snapshot.isDelayed(), c.delayed) << c.accepted << " / " << c.sent;
    }
}

TEST(SessionModel, QueueMonitorIgnoresNegativeCountsAndRecordsBadDurationsAsZero)
{
    AudioQueueMonitor monitor;
    // A new monitor starts at zero, with no send recorded.
    EXPECT_EQ(monitor.snapshot(), (AudioQueueSnapshot { 0, 0, std::nullopt }));

    monitor.accept(6400);
    // A negative accepted count is ignored, not subtracted.
    monitor.accept(-640);
    EXPECT_EQ(monitor.snapshot().acceptedBytes, 6400);

    // Even a zero-byte send sets lastSendCallMs, and the negative duration is recorded as 0.
    monitor.didSend(0, -3);
    EXPECT_EQ(monitor.snapshot().sentBytes, 0);
    ASSERT_TRUE(monitor.snapshot().lastSendCallMs.has_value());
    EXPECT_EQ(*monitor.snapshot().lastSendCallMs, 0.0);

    monitor.didSend(3200, 1.5);
    EXPECT_EQ(monitor.snapshot(), (AudioQueueSnapshot { 6400, 3200, 1.5 }));

    // The negative byte count is skipped while the NaN duration still replaces the last value with
    // 0.
    monitor.didSend(-100, kNaN);
    EXPECT_EQ(monitor.snapshot(), (AudioQueueSnapshot { 6400, 3200, 0.0 }));
    // 6400 - 3200 = 3200 pending bytes, so 100 ms.
    EXPECT_DOUBLE_EQ(monitor.snapshot().pendingMs(), 100);
}

TEST(SessionModel, DownmixIsAnEqualPowerSumClampedToUnitRange)
{
    struct Case {
        double left;
        double right;
        double mono;
    };
    // Mono is (left + right) × 0.7071067811865476, clamped to [-1, 1]. For example, 0.9 + 0.9 =
    // 1.8 gives about 1.27 and is clamped to 1. A NaN sum (NaN input, or infinity plus minus
    // infinity) gives 1.0, and minus infinity gives -1.0.
    const Case cases[] = {
        { 0.9, 0.9, 1.0 },
        { 0.5, -0.5, 0.0 },
        { -0.9, -0.9, -1.0 },
        { 0.5, 0.5, 0.7071067811865476 },
        { 0.25, 0.0, 0.25 * 0.7071067811865476 },
        { kNaN, 0.0, 1.0 },
        { kInfinity, -kInfinity, 1.0 }, // the sum is not a number
        { -kInfinity, 0.0, -1.0 },
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(PCMDownmixer::monoSample(c.left, c.right), c.mono) << c.left << ", " << c.right;
}
