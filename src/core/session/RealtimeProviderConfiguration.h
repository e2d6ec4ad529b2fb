#pragma once

#include "core/session/RealtimeProviderAuthentication.h"
#include "core/session/SourceLanguage.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace sonvela {

// What a provider's connect needs.
struct RealtimeProviderConfiguration {
    SourceLanguage sourceLanguage = SourceLanguage::automatic;
    // A target-language code such as "zh".
    QString targetLanguage;
    // A Tencent apiValue, a Qwen model identifier or the relay tier ("standard" or "advanced").
    QString modelID;
    RealtimeProviderAuthentication authentication;
    // Tencent only.
    std::optional<QString> hotwordList;
    // Tencent only: end-of-sentence silence in ms.
    std::optional<int64_t> vadSilenceTime;

    bool operator==(const RealtimeProviderConfiguration&) const = default;
};

} // namespace sonvela
