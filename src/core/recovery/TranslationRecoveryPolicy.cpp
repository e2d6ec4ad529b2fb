/*
 * Decides whether, and after how long, to reconnect after a provider failure. Providers other than
 * the relay ("sonvela") are retried only on the first attempt, after 1 s, and only when the
 * message starts with a listed prefix. The relay's attempts 0, 1 and 2 wait 1, 2 and 4 s when the
 * message matches a listed text exactly.
 */
#include "core/recovery/TranslationRecoveryPolicy.h"

#include "core/session/ProviderFailureMessages.h"
#include "core/session/RealtimeProviderID.h"

#include <algorithm>
#include <array>

namespace sonvela::TranslationRecoveryPolicy {

namespace {

namespace messages = ProviderFailureMessages;

constexpr std::array<QStringView, 6> kRetryablePrefixes = {
    messages::tencentError6000Prefix,
    messages::tencentError6012Prefix,
    messages::tencentError6013Prefix,
    messages::tencentError7000Prefix,
    messages::alibabaConnectionInterrupted,
    messages::alibabaAudioSendFailed,
};

constexpr std::array<QStringView, 7> kRetryableRelayMessages = {
    messages::relayTranslatorUnavailable,
    messages::relayConnectFailed,
    messages::relayConnectTimedOut,
    messages::relayConnectionInterrupted,
    messages::relayConnectionInterruptedRetry,
    messages::relayAudioSendFailed,
    messages::relayAudioBacklogOverflow,
};

constexpr std::array<double, 3> kRelayDelays = { 1.0, 2.0, 4.0 };

// Other providers retry only the first failure of a sequence, after this many seconds.
constexpr double kFirstRetryDelay = 1.0;

} // namespace

std::span<const QStringView> retryablePrefixes()
{
    return kRetryablePrefixes;
}

std::span<const QStringView> retryableRelayMessages()
{
    return kRetryableRelayMessages;
}

std::span<const double> relayDelays()
{
    return kRelayDelays;
}

std::optional<double> delay(const QString& message, const QString& providerID, int64_t attempts)
{
    // A negative attempt count never retries.
    if (attempts < 0)
        return std::nullopt;

    if (providerID != rawValue(RealtimeProviderID::sonvela)) {
        const bool retryable = std::any_of(kRetryablePrefixes.begin(), kRetryablePrefixes.end(),
            [&message](QStringView prefix) { return message.startsWith(prefix); });
        if (attempts == 0 && retryable)
            return kFirstRetryDelay;
        return std::nullopt;
    }

    // Attempt 3 and later end the sequence.
    if (attempts >= static_cast<int64_t>(kRelayDelays.size()))
        return std::nullopt;
    const bool retryable = std::any_of(kRetryableRelayMessages.begin(), kRetryableRelayMessages.end(),
                               [&message](QStringView text) { return message == text; })
        || (attempts > 0 && message == messages::relaySessionActive);
    if (!retryable)
        return std::nullopt;
    return kRelayDelays[static_cast<size_t>(attempts)];
}

} // namespace sonvela::TranslationRecoveryPolicy
