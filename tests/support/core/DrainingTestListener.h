#pragma once

#include "support/core/EventLoop.h"

#include <gtest/gtest.h>

namespace sonvela::test {

// Lets the event loop deliver what a test left queued before the next test starts: a test that
// destroys an object with suspended coroutines (a connected provider, a pending wait) ends before their
// queued wake-ups run, and without this their frames would outlive the test and leak at exit.
class DrainingTestListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override { drainEventLoop(); }
};

// Runs every test with the listener; the program's exit status.
inline int runAllTestsDraining()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new DrainingTestListener);
    return RUN_ALL_TESTS();
}

} // namespace sonvela::test
