#pragma once

#include <memory>

namespace sonvela {

class SubtitleTypesetter;

// The Qwen provider's built-in checks: the message writers and the event handlers of each tier are
// fed scripted service events on a provider that never connects, and what the callbacks recorded is
// compared with fixed expectations. A check returns when all hold and otherwise throws
// RealtimeProviderError whose message names, in Chinese, the first expectation that failed.
class QwenEventSelfTest {
public:
    // The default model: endpoints, language settings, interim, done and final texts, statuses.
    static void run();
    // The 3.8 tier: session update, delta accumulation, speaker links, and the clause timeline showing
    // only the new speaker's subtitle (measured with the typesetter).
    static void run38(std::shared_ptr<const SubtitleTypesetter> typesetter);
};

} // namespace sonvela
