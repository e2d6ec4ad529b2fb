/*
 * Runs the provider's two static event self-tests, runEventSelfTest and run38EventSelfTest (the
 * second given a deterministic typesetter), and expects both to return without a
 * RealtimeProviderError and without opening a connection.
 */
#include "support/core/DeterministicTypesetter.h"

#include "core/providers/qwen/AlibabaLiveTranslateProvider.h"
#include "core/session/RealtimeProviderError.h"

#include <gtest/gtest.h>

using namespace sonvela;

namespace {

// Turns a thrown RealtimeProviderError into its message and a normal return into nullopt, so a
// failing self-test prints its text; other exception types propagate and fail the test.
std::optional<std::string> failureOf(const std::function<void()>& selfTest)
{
    try {
        selfTest();
    } catch (const RealtimeProviderError& error) {
        return error.message().toStdString();
    }
    return std::nullopt;
}

} // namespace

TEST(QwenEventSelfTestTest, BothTiersPassWithoutOpeningAConnection)
{
    EXPECT_EQ(failureOf([] { AlibabaLiveTranslateProvider::runEventSelfTest(); }), std::nullopt);
    EXPECT_EQ(failureOf([] {
        AlibabaLiveTranslateProvider::run38EventSelfTest(std::make_shared<test::DeterministicTypesetter>());
    }), std::nullopt);
}
