/*
 * Builds a fresh provider for each identifier. Only the Alibaba provider takes the model
 * identifier; when none is given it falls back to the protocol's default model.
 */
#include "core/providers/RealtimeProviderFactory.h"

#include "core/providers/qwen/AlibabaLiveTranslateProvider.h"
#include "core/providers/qwen/QwenWireProtocol.h"
#include "core/providers/relay/SonvelaBackendProvider.h"
#include "core/providers/tencent/TencentProvider.h"

namespace sonvela {

std::unique_ptr<RealtimeTranslationProvider> RealtimeProviderFactory::make(RealtimeProviderID provider, std::optional<QString> modelID)
{
    switch (provider) {
    case RealtimeProviderID::tencent:
        return std::make_unique<TencentProvider>();
    case RealtimeProviderID::alibaba:
        return std::make_unique<AlibabaLiveTranslateProvider>(modelID.value_or(QwenWireProtocol::modelID.toString()));
    case RealtimeProviderID::sonvela:
        return std::make_unique<SonvelaBackendProvider>();
    }
    // Reached only for a value outside the listed enumerators; the caller then gets a null
    // provider.
    return nullptr;
}

} // namespace sonvela
