/*
 * Checks the factory function against every provider identifier. Each call must return a new
 * provider that reports the requested identifier and has the matching concrete type. For the
 * Alibaba provider, a missing model ID selects a default model, and any given ID is kept
 * unchanged.
 */
#include "core/providers/RealtimeProviderFactory.h"
#include "core/providers/qwen/AlibabaLiveTranslateProvider.h"
#include "core/providers/relay/SonvelaBackendProvider.h"
#include "core/providers/tencent/TencentProvider.h"

#include <gtest/gtest.h>

namespace sonvela {
namespace {

TEST(RealtimeProviderFactory, MakesANewProviderOfTheIdentifiersType)
{
    struct Case {
        RealtimeProviderID provider;
        std::optional<QString> modelID;
        std::optional<QString> expectedQwenModel;
    };
    // The Tencent and Sonvela rows pass model IDs too, to show that a model ID never stops those
    // providers from being made.
    const Case cases[] = {
        { RealtimeProviderID::tencent, std::nullopt, std::nullopt },
        { RealtimeProviderID::tencent, QStringLiteral("16k_zh_en"), std::nullopt },
        { RealtimeProviderID::sonvela, std::nullopt, std::nullopt },
        { RealtimeProviderID::sonvela, QStringLiteral("anything"), std::nullopt },
        { RealtimeProviderID::alibaba, std::nullopt, QStringLiteral("qwen3.5-livetranslate-flash-realtime") },
        { RealtimeProviderID::alibaba, QStringLiteral("qwen3.8-livetranslate-flash-realtime"),
            QStringLiteral("qwen3.8-livetranslate-flash-realtime") },
        // Not validated here: the provider's connect refuses it.
        { RealtimeProviderID::alibaba, QStringLiteral("no-such-model"), QStringLiteral("no-such-model") },
    };
    // The function is fetched once and called twice for each row, so the test can tell a cached
    // instance from a new one.
    const RealtimeProviderFactory::Function make = RealtimeProviderFactory::function();
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.provider).toStdString());
        std::unique_ptr<RealtimeTranslationProvider> first = make(c.provider, c.modelID);
        std::unique_ptr<RealtimeTranslationProvider> second = make(c.provider, c.modelID);
        ASSERT_TRUE(first);
        ASSERT_TRUE(second);
        // Two calls with the same arguments must never return the same object.
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(first->providerID(), c.provider);
        switch (c.provider) {
        case RealtimeProviderID::tencent:
            EXPECT_NE(dynamic_cast<TencentProvider*>(first.get()), nullptr);
            break;
        case RealtimeProviderID::sonvela:
            EXPECT_NE(dynamic_cast<SonvelaBackendProvider*>(first.get()), nullptr);
            break;
        case RealtimeProviderID::alibaba: {
            auto* qwen = dynamic_cast<AlibabaLiveTranslateProvider*>(first.get());
            ASSERT_NE(qwen, nullptr);
            // Without a model ID this is the default; with one, it is that same string, even a
            // model that does not exist.
            EXPECT_EQ(qwen->selectedModelID(), *c.expectedQwenModel);
            break;
        }
        }
    }
}

} // namespace
} // namespace sonvela
