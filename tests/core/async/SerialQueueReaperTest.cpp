// The reaper at process exit, with a step that uses an object torn down at exit (as a loaded runtime's
// own objects are) and is still running when the process exits.
#include "core/async/SerialQueue.h"
#include "core/async/SerialQueueReaper.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace sonvela;

namespace {

// Stands for what a library a step loads keeps until exit.
struct LoadedResource {
    std::atomic<bool> alive { true };
    ~LoadedResource()
    {
        alive = false;
        std::fputs("resource released\n", stderr);
    }
};

LoadedResource& loadedResource()
{
    static LoadedResource resource;
    return resource;
}

// Hands the reaper a queue whose step uses the resource for stepMs, then exits with status 5 while that
// step runs. A step that finds the resource gone ends the process with status 3.
[[noreturn]] void exitDuringAStep(int stepMs)
{
    SerialQueueReaper::instance();
    loadedResource(); // loaded after the reaper was made, so torn down before it
    std::atomic<bool> started { false };
    auto queue = std::make_unique<SerialQueue>(QStringLiteral("test.reaper-exit"));
    queue->async([&started, stepMs] {
        started = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stepMs);
        while (std::chrono::steady_clock::now() < until) {
            if (!loadedResource().alive)
                _exit(3);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    while (!started)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SerialQueueReaper::instance().retire(std::move(queue));
    std::exit(5);
}

} // namespace

TEST(SerialQueueReaperTest, ExitEndsTheProcessBeforeTearingDownWhatAStuckStepUses)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The step runs far longer than the reaper waits: the process ends with its own status and nothing
    // is torn down under the step.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EXIT(exitDuringAStep(600000), ::testing::ExitedWithCode(5), "^$");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

TEST(SerialQueueReaperTest, ExitWaitsForAStepThatEndsInTimeThenTearsDown)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitDuringAStep(300), ::testing::ExitedWithCode(5), "resource released");
}
