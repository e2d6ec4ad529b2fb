#include "support/core/AddressSanitizerBuild.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>

namespace sonvela {
namespace {

using KeepInThreadStorage = void* (*)(size_t bytes);

// Threads that never end: the leak check at exit runs while they still hold their TLS blocks.
struct Parked {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int atBoundary = 0;
    KeepInThreadStorage keep = nullptr;
};

Parked& parked()
{
    static Parked* state = new Parked; // never destroyed: its threads outlive every destructor
    return *state;
}

// 16: the size of the header an old glibc put before a dynamic TLS block.
constexpr uintptr_t kOldHeaderBytes = 16;
constexpr size_t kBlockBytes = 32; // the library's TLS block, as the heap gives it
// From one such block to the next: the block and the sanitizer heap's 16-byte header before it.
constexpr uintptr_t kBlockStride = kBlockBytes + 16;

// The heap hands a thread blocks of one size one after the other: each thread first takes blocks of the TLS
// block's size until the next one would start 16 bytes past a page boundary, so that the block the dynamic
// linker makes for it on its first use of the library's TLS usually starts there.
void* parkedThread(void*)
{
    Parked& state = parked();
    void* spacers[256] = {};
    size_t taken = 0;
    uintptr_t last = 0;
    do {
        spacers[taken] = std::malloc(kBlockBytes);
        last = reinterpret_cast<uintptr_t>(spacers[taken++]);
    } while (taken < std::size(spacers) && (last + kBlockStride) % 4096 != kOldHeaderBytes);
    const auto start = reinterpret_cast<uintptr_t>(state.keep(100));
    for (size_t index = 0; index < taken; ++index)
        std::free(spacers[index]);
    std::unique_lock lock(state.mutex);
    ++state.started;
    if (start % 4096 == kOldHeaderBytes)
        ++state.atBoundary;
    state.changed.notify_all();
    state.changed.wait(lock, [] { return false; });
    return nullptr;
}

// A library loaded at run time keeps memory only in its threads' dynamic TLS, and some of those blocks start
// 16 bytes past a page boundary. The leak check at exit (the test passes only if the process then ends
// cleanly) must neither report what the threads keep nor die scanning those blocks.
TEST(DynamicTlsLeakCheckTest, BlocksKeptInThreadStorageOfALoadedLibrarySurviveTheLeakCheck)
{
#if !SONVELA_TEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "only the sanitizer build checks for leaks at exit";
#endif
    void* library = ::dlopen(SONVELA_DYNAMIC_TLS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    Parked& state = parked();
    state.keep = reinterpret_cast<KeepInThreadStorage>(::dlsym(library, "sonvelaKeepInThreadStorage"));
    ASSERT_NE(state.keep, nullptr);

    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, 256 * 1024);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    constexpr int kMostThreads = 1000;
    constexpr int kWantedAtBoundary = 3;
    int made = 0;
    for (; made < kMostThreads; ++made) {
        {
            std::unique_lock lock(state.mutex);
            if (state.atBoundary >= kWantedAtBoundary)
                break;
        }
        pthread_t thread;
        ASSERT_EQ(::pthread_create(&thread, &attributes, parkedThread, nullptr), 0);
        std::unique_lock lock(state.mutex);
        ASSERT_TRUE(state.changed.wait_for(lock, std::chrono::seconds(10), [&] { return state.started == made + 1; }));
    }
    ::pthread_attr_destroy(&attributes);
    std::unique_lock lock(state.mutex);
    std::printf("[ figures  ] %d threads, %d of their TLS blocks 16 bytes past a page boundary\n", made, state.atBoundary);
    EXPECT_GE(state.atBoundary, 1) << "no TLS block landed where the leak check misreads it";
}

} // namespace
} // namespace sonvela
