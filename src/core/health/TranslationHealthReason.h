#pragma once

#include "core/base/RawValueEnum.h"

#include <QString>

#include <optional>
#include <vector>

namespace sonvela {

// The rule of the health assessment that decided the state. The raw value is the case name.
enum class TranslationHealthReason {
    modeOverride,
    recentTranslation,
    uploadBacklog,
    relayHeartbeatMissing,
    uploadNotRecent,
    detectorUnavailable,
    relayNotAdvancing,
    noSpeechReference,
    timeoutNotReached,
    speechNotRecent,
    insufficientSpeech,
    resultStalled,
};

template <>
const RawValueTable<TranslationHealthReason>& rawValueTable<TranslationHealthReason>();

} // namespace sonvela
