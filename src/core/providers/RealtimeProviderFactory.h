#pragma once

#include "core/session/RealtimeProviderID.h"
#include "core/session/RealtimeTranslationProvider.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace sonvela {

// Makes the provider object for a provider identifier, so that the session never names a concrete
// provider type. Every call makes a new, unconnected provider: one serves one connection. Nothing is
// opened or validated here; a wrong model identifier is refused by the provider's connect.
class RealtimeProviderFactory {
public:
    // The replaceable form the session keeps: scripted fakes stand in for it in validation modes.
    using Function = std::function<std::unique_ptr<RealtimeTranslationProvider>(RealtimeProviderID, std::optional<QString>)>;

    // tencent: a Tencent provider with a new client (the configuration's model chooses the Tencent
    // model at connect); alibaba: a Qwen provider for the model identifier, by default the 3.5 tier's;
    // sonvela: a relay provider (the tier travels in the configuration).
    static std::unique_ptr<RealtimeTranslationProvider> make(RealtimeProviderID provider, std::optional<QString> modelID);

    static Function function() { return &RealtimeProviderFactory::make; }
};

} // namespace sonvela
