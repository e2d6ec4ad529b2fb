/*
 * Tests CredentialSaver, which runs the broker callback given to its constructor when save() is
 * awaited. runSave awaits save(), records a CredentialError's description as the failure, and sets
 * finished last. The outcome is shared through a shared_ptr, so the test can poll it with runUntil
 * while the event loop runs.
 */
#include "app/model/CredentialSaver.h"
#include "core/base/CredentialError.h"
#include "support/core/EventLoop.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace sonvela {
namespace {

// finished turns true only after save() has returned or thrown. failure holds the error
// description when a CredentialError was caught.
struct SaveOutcome {
    bool finished = false;
    std::optional<QString> failure;
};

// The task's return value is dropped by the callers, so the outcome object is the only way they
// see the result.
QCoro::Task<void> runSave(CredentialSaver* saver, TencentCredentials credentials, std::shared_ptr<SaveOutcome> outcome)
{
    try {
        co_await saver->save(std::move(credentials));
    } catch (const CredentialError& error) {
        outcome->failure = error.errorDescription();
    }
    outcome->finished = true;
}

} // namespace

// The broker sleeps 600 ms and records whether it ran on a thread other than the test's. A 20 ms
// timer must tick at least ten times meanwhile, which shows the event loop was not blocked.
TEST(CredentialSaverTest, ASlowBrokerSavesOffTheMainThreadWhileTheEventLoopRuns)
{
    auto saved = std::make_shared<std::atomic<int>>(0);
    const std::thread::id mainThread = std::this_thread::get_id();
    auto offMain = std::make_shared<std::atomic<bool>>(false);
    CredentialSaver saver([saved, offMain, mainThread](const TencentCredentials&) {
        // A stand-in broker waiting on a locked keyring.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        *offMain = std::this_thread::get_id() != mainThread;
        ++*saved;
    });
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(20);

    auto outcome = std::make_shared<SaveOutcome>();
    runSave(&saver, { "1300000001", "AKID", "key" }, outcome);
    // save() has not finished yet, so runSave is still suspended when it returns.
    EXPECT_FALSE(outcome->finished);
    ASSERT_TRUE(test::runUntil([&] { return outcome->finished; }, 5000));
    EXPECT_EQ(outcome->failure, std::nullopt);
    EXPECT_EQ(saved->load(), 1);
    EXPECT_TRUE(offMain->load());
    // The event loop went on turning while the broker worked.
    EXPECT_GE(ticks, 10);
}

// A thrown CredentialError reaches the caller with its own description. A broker sleeping 800 ms
// with a second constructor argument of 0.2 must end in some failure, not in success.
TEST(CredentialSaverTest, TheBrokersFailureAndAHungBrokerReachTheStart)
{
    {
        CredentialSaver saver([](const TencentCredentials&) { throw CredentialError::message(QStringLiteral("钥匙串拒绝")); });
        auto outcome = std::make_shared<SaveOutcome>();
        runSave(&saver, { "1", "2", "3" }, outcome);
        ASSERT_TRUE(test::runUntil([&] { return outcome->finished; }));
        EXPECT_EQ(outcome->failure, QStringLiteral("钥匙串拒绝"));
    }
    {
        CredentialSaver saver([](const TencentCredentials&) { std::this_thread::sleep_for(std::chrono::milliseconds(800)); },
            0.2);
        auto outcome = std::make_shared<SaveOutcome>();
        runSave(&saver, { "1", "2", "3" }, outcome);
        ASSERT_TRUE(test::runUntil([&] { return outcome->finished; }, 3000));
        EXPECT_TRUE(outcome->failure.has_value());
    }
}

} // namespace sonvela
