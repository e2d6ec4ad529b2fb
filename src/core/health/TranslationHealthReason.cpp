#include "core/health/TranslationHealthReason.h"

#include <array>

namespace sonvela {

namespace {

// In declaration order; rawValue indexes this table by the case's value.
const std::array<std::pair<TranslationHealthReason, const char*>, 12> kRows = { {
    { TranslationHealthReason::modeOverride, "modeOverride" },
    { TranslationHealthReason::recentTranslation, "recentTranslation" },
    { TranslationHealthReason::uploadBacklog, "uploadBacklog" },
    { TranslationHealthReason::relayHeartbeatMissing, "relayHeartbeatMissing" },
    { TranslationHealthReason::uploadNotRecent, "uploadNotRecent" },
    { TranslationHealthReason::detectorUnavailable, "detectorUnavailable" },
    { TranslationHealthReason::relayNotAdvancing, "relayNotAdvancing" },
    { TranslationHealthReason::noSpeechReference, "noSpeechReference" },
    { TranslationHealthReason::timeoutNotReached, "timeoutNotReached" },
    { TranslationHealthReason::speechNotRecent, "speechNotRecent" },
    { TranslationHealthReason::insufficientSpeech, "insufficientSpeech" },
    { TranslationHealthReason::resultStalled, "resultStalled" },
} };

} // namespace

QString rawValue(TranslationHealthReason reason)
{
    return QString::fromUtf8(kRows.at(static_cast<size_t>(reason)).second);
}

template <>
std::optional<TranslationHealthReason> fromRawValue<TranslationHealthReason>(const QString& text)
{
    for (const auto& [reason, name] : kRows) {
        if (text == QLatin1String(name))
            return reason;
    }
    return std::nullopt;
}

template <>
const std::vector<TranslationHealthReason>& allCases<TranslationHealthReason>()
{
    static const std::vector<TranslationHealthReason> cases = [] {
        std::vector<TranslationHealthReason> all;
        for (const auto& entry : kRows)
            all.push_back(entry.first);
        return all;
    }();
    return cases;
}

} // namespace sonvela
