/*
 * Checks that TranslationRecoveryPolicy::delay turns a failure message, a provider id and a count
 * of earlier attempts into a retry delay in seconds, or into no retry (nullopt). Tencent and
 * alibaba retry only their listed failures, once, after one second. The relay ("sonvela") retries
 * its listed texts at attempts 0, 1 and 2 with delays of 1, 2 and 4 seconds. The last test builds
 * the texts through ProviderFailureMessages, so a change to a provider's wording that the policy
 * no longer matches fails here.
 */
#include "core/recovery/ContentRecoveryGate.h"
#include "core/session/ProviderFailureMessages.h"
#include "core/recovery/TranslationRecoveryPolicy.h"

#include <gtest/gtest.h>

#include <optional>

using namespace sonvela;

namespace {

// Converts the UTF-8 literals to QString, so the tables below can hold plain char strings,
// including the Chinese messages.
std::optional<double> delayFor(const char* message, const char* provider, int64_t attempts)
{
    return TranslationRecoveryPolicy::delay(QString::fromUtf8(message), QString::fromUtf8(provider), attempts);
}

// One table row: attempts is passed through unchanged, and a delay of nullopt means no retry is
// expected.
struct Case {
    const char* message;
    const char* provider;
    int64_t attempts;
    std::optional<double> delay;
};

// Each failing row reports its provider, attempt and message, so the mismatch can be found in a
// long table.
void expectDelays(std::initializer_list<Case> cases)
{
    for (const Case& c : cases) {
        EXPECT_EQ(delayFor(c.message, c.provider, c.attempts), c.delay)
            << c.provider << " attempt " << c.attempts << ": " << c.message;
    }
}

} // namespace

// Tencent codes match exactly, so 60001 is refused, and only with the full-width colon, so the
// ASCII-colon row is refused. Attempt 1 and attempt -1 both give no retry. A text from one
// provider never matches under another.
TEST(TranslationRecoveryPolicy, TencentAndQwenRetryTheirListedFailuresOnceAfterOneSecond)
{
    expectDelays({
        { "腾讯云错误 6000：server internal error", "tencent", 0, 1.0 },
        { "腾讯云错误 6000：server internal error", "tencent", 1, std::nullopt },
        { "腾讯云错误 6012：", "tencent", 0, 1.0 },
        { "腾讯云错误 6013：timeout", "tencent", 0, 1.0 },
        { "腾讯云错误 7000：", "tencent", 0, 1.0 },
        { "腾讯云错误 4002：bad request", "tencent", 0, std::nullopt },
        { "腾讯云错误 60001：x", "tencent", 0, std::nullopt },
        { "腾讯云错误 6000:ascii colon", "tencent", 0, std::nullopt },
        { "腾讯云连接超时，请检查网络", "tencent", 0, std::nullopt },
        { "阿里云实时连接中断", "alibaba", 0, 1.0 },
        { "阿里云音频发送失败", "alibaba", 0, 1.0 },
        { "阿里云音频发送失败", "alibaba", 1, std::nullopt },
        { "阿里云连接已取消", "alibaba", 0, std::nullopt },
        { "阿里云实时连接中断", "alibaba", -1, std::nullopt },
        // The relay's texts mean nothing for the other providers, and the prefixes nothing for the relay.
        { "翻译服务暂时不可用", "tencent", 0, std::nullopt },
        { "阿里云实时连接中断", "sonvela", 0, std::nullopt },
        { "腾讯云错误 6000：x", "sonvela", 0, std::nullopt },
    });
}

// The delay doubles with each attempt: 2^attempts seconds for attempts 0 to 2, and none at 3 or at
// -1.
TEST(TranslationRecoveryPolicy, RelayRetriesItsListedFailuresThreeTimesWithGrowingDelays)
{
    const char* relayMessages[] = {
        "翻译服务暂时不可用",
        "翻译服务连接失败",
        "连接超时，请检查网络",
        "翻译连接中断",
        "翻译连接中断，请重试",
        "音频发送失败，请重试",
        "网络过慢，音频积压过多",
    };
    for (const char* message : relayMessages) {
        expectDelays({
            { message, "sonvela", -1, std::nullopt },
            { message, "sonvela", 0, 1.0 },
            { message, "sonvela", 1, 2.0 },
            { message, "sonvela", 2, 4.0 },
            { message, "sonvela", 3, std::nullopt },
        });
    }
    // Together with the loop, this fails when the policy's list holds a message the test does not
    // cover.
    EXPECT_EQ(TranslationRecoveryPolicy::retryableRelayMessages().size(), std::size(relayMessages));
}

// Matching is on the whole string: a trailing space or an appended detail gives no retry. A busy
// account is refused at attempt 0, then gets the same 2 s and 4 s as the other relay texts.
TEST(TranslationRecoveryPolicy, RelayMatchesExactlyAndRetriesABusyAccountOnlyOnALaterAttempt)
{
    expectDelays({
        { "此账户已有一个翻译会话在进行", "sonvela", 0, std::nullopt },
        { "此账户已有一个翻译会话在进行", "sonvela", 1, 2.0 },
        { "此账户已有一个翻译会话在进行", "sonvela", 2, 4.0 },
        { "此账户已有一个翻译会话在进行", "sonvela", 3, std::nullopt },
        { "翻译连接中断：socket closed", "sonvela", 0, std::nullopt },
        { "翻译连接中断，请重试 ", "sonvela", 0, std::nullopt },
        { "翻译服务暂时出错（unknown）", "sonvela", 0, std::nullopt },
        { "可用翻译时长已用完，请查看账户额度", "sonvela", 0, std::nullopt },
        { "登录已过期，请重新登录", "sonvela", 1, std::nullopt },
        { "翻译连接已取消", "sonvela", 0, std::nullopt },
        { "", "sonvela", 0, std::nullopt },
        // A content-check refusal is the recovery gate's business, not a plain reconnect.
        { "翻译内容检查未通过；请切换片段后重试", "sonvela", 0, std::nullopt },
    });
}

TEST(TranslationRecoveryPolicy, ProvidersReportTheTextsThePolicyMatches)
{
    namespace messages = ProviderFailureMessages;
    // A negative code is printed with its sign, as "-1", before the full-width colon.
    EXPECT_EQ(messages::tencentServiceError(6000, QStringLiteral("busy")), QStringLiteral("腾讯云错误 6000：busy"));
    EXPECT_EQ(messages::tencentServiceError(-1, QStringLiteral("服务端返回错误")),
        QStringLiteral("腾讯云错误 -1：服务端返回错误"));
    for (qint64 code : { 6000, 6012, 6013, 7000 })
        EXPECT_EQ(TranslationRecoveryPolicy::delay(messages::tencentServiceError(code, QStringLiteral("text")),
                      QStringLiteral("tencent"), 0),
            1.0)
            << code;

    for (QStringView text : { messages::alibabaConnectionInterrupted, messages::alibabaAudioSendFailed })
        EXPECT_EQ(TranslationRecoveryPolicy::delay(text.toString(), QStringLiteral("alibaba"), 0), 1.0);
    for (QStringView text : { messages::relayTranslatorUnavailable, messages::relayConnectFailed,
             messages::relayConnectTimedOut, messages::relayConnectionInterrupted,
             messages::relayConnectionInterruptedRetry, messages::relayAudioSendFailed,
             messages::relayAudioBacklogOverflow })
        EXPECT_EQ(TranslationRecoveryPolicy::delay(text.toString(), QStringLiteral("sonvela"), 0), 1.0);
    // The busy-account text is checked at attempt 1, because attempt 0 never retries it.
    EXPECT_EQ(TranslationRecoveryPolicy::delay(messages::relaySessionActive.toString(), QStringLiteral("sonvela"), 1),
        2.0);
    EXPECT_EQ(ContentRecoveryGate::blockedMessage, messages::relayContentCheckBlocked);
}
