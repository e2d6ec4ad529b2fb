/*
 * Gives each health reason its raw string, the case name itself, used for the snapshot's reason
 * field in the health log and for reading it back.
 */
#include "core/health/TranslationHealthReason.h"

namespace sonvela {

template <>
const RawValueTable<TranslationHealthReason>& rawValueTable<TranslationHealthReason>()
{
    // A function-local static: C++ initialises it once, on the first call, even when first calls
    // race on several threads.
    static const RawValueTable<TranslationHealthReason> table {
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
    };
    return table;
}

} // namespace sonvela
