#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <span>

namespace sonvela::TranslationRecoveryPolicy {

// Failure texts of the Tencent and Qwen providers that are retried once, matched by prefix.
std::span<const QStringView> retryablePrefixes();
// Failure texts of the relay that are retried, matched exactly.
std::span<const QStringView> retryableRelayMessages();
// Delays before the relay's reconnect attempts 0, 1 and 2, in seconds.
std::span<const double> relayDelays();

// Whether to reconnect after a provider failure and after how many seconds. providerID is the
// provider's raw value ("sonvela" for the relay); attempts counts the reconnects already made for this
// failure sequence. No value means: do not reconnect.
std::optional<double> delay(const QString& message, const QString& providerID, int64_t attempts);

} // namespace sonvela::TranslationRecoveryPolicy
