#include "support/core/AddressSanitizerBuild.h"
#include "support/gui/LoadedLibraries.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sonvela {
namespace {

// The libraries the program started with, before main: the ones loaded later came at run time.
const std::vector<std::string> kStartupLibraries = test::LoadedLibraries::paths();

// The libraries mapped while GL was in use, checked once more when the process ends.
std::vector<std::string>& librariesInUse()
{
    static std::vector<std::string> libraries;
    return libraries;
}

// Runs after main has returned, so after the application has closed its display connection and let go of
// the GL driver, and before LeakSanitizer's check, which was set up before anything of the program ran.
void checkStillMapped()
{
    const std::vector<std::string> now = test::LoadedLibraries::paths();
    bool missing = false;
    for (const std::string& path : librariesInUse()) {
        if (std::find(now.begin(), now.end(), path) == now.end()) {
            std::fprintf(stderr, "unloaded before the leak check: %s\n", path.c_str());
            missing = true;
        }
    }
    std::fflush(stderr);
    if (missing)
        ::_exit(1);
}

// In the sanitizer build the test program keeps the GL driver, and everything else it loaded, mapped until
// the leak check at exit, after every context and the display connection have gone: what the driver keeps
// in its globals is still reachable then, and a report names the module it comes from.
TEST(GLDriverLifetimeTest, TheDriverStaysMappedUntilTheLeakCheck)
{
#if !SONVELA_TEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "only the sanitizer build keeps its libraries until the leak check";
#endif
    {
        // As the light effect makes its context: offscreen, on the display's GL driver.
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        ASSERT_TRUE(context.create());
        ASSERT_TRUE(context.makeCurrent(&surface));
        const char* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
        std::printf("[ figures  ] renderer %s\n", renderer != nullptr ? renderer : "unknown");
        context.doneCurrent();
    }
    const std::vector<std::string> inUse = test::LoadedLibraries::paths();
    librariesInUse().insert(librariesInUse().end(), inUse.begin(), inUse.end());
    // The driver came at run time, with this context or an earlier case's: what goes when the display closes.
    std::vector<std::string> loadedAtRunTime;
    for (const std::string& path : inUse) {
        if (std::find(kStartupLibraries.begin(), kStartupLibraries.end(), path) == kStartupLibraries.end())
            loadedAtRunTime.push_back(path);
    }
    for (const std::string& path : loadedAtRunTime)
        std::printf("[ figures  ] loaded at run time: %s\n", path.c_str());
    EXPECT_FALSE(loadedAtRunTime.empty());
    std::atexit(checkStillMapped);
}

using SetUpOnce = void* (*)();

// Loads the library that keeps a block from its once-only set-up in a global of its own, sets it up and
// closes it again, as the GL library does with the driver; false when it could not be loaded. The block is
// then held by nothing but that library's data.
bool setUpAndCloseTheOnceOnlyLibrary()
{
    void* library = ::dlopen(SONVELA_ONCE_ONLY_BLOCK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return false;
    }
    const auto setUp = reinterpret_cast<SetUpOnce>(::dlsym(library, "sonvelaSetUpOnce"));
    if (setUp == nullptr || setUp() == nullptr)
        return false;
    ::dlclose(library);
    return true;
}

// A block of ours that nothing holds: made on a thread that then ends, so that no live thread's stack or
// registers keep its address.
__attribute__((noinline)) void makeABlockNothingHolds()
{
    void* volatile block = std::malloc(48);
    (void)block;
}

// How a death test's child ends: with the application object in place, or after it has gone (as at the end
// of main, which the child never reaches).
enum class Ending { applicationInPlace, applicationGone };
enum class OwnLeak { none, blockNothingHolds };

// The child closes the once-only library, then ends with std::exit(0), so its leak check at exit decides
// its status: 0 when it finds nothing, 1 (the sanitizer's) when it reports a leak.
[[noreturn]] void closeTheLibraryAndExit(Ending ending, OwnLeak ownLeak)
{
    if (!setUpAndCloseTheOnceOnlyLibrary())
        std::exit(3);
    if (ownLeak == OwnLeak::blockNothingHolds)
        std::thread(makeABlockNothingHolds).join();
    if (ending == Ending::applicationGone)
        QCoreApplication::instance()->~QCoreApplication();
    std::exit(0);
}

// A library closed before the process ends, as the GL driver is when the application object goes, stays
// mapped until the leak check however the process then ends, so the block its global holds is no leak; a
// block of ours that nothing holds still is one, reported with our frame, and fails the process.
TEST(GLDriverLifetimeTest, ALibraryClosedBeforeTheEndKeepsWhatItsGlobalsHoldThroughTheLeakCheck)
{
#if !SONVELA_TEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "only the sanitizer build checks for leaks at exit";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(closeTheLibraryAndExit(Ending::applicationInPlace, OwnLeak::none), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(closeTheLibraryAndExit(Ending::applicationGone, OwnLeak::none), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(closeTheLibraryAndExit(Ending::applicationGone, OwnLeak::blockNothingHolds), ::testing::ExitedWithCode(1),
        ::testing::AllOf(::testing::HasSubstr("LeakSanitizer: detected memory leaks"), ::testing::HasSubstr("makeABlockNothingHolds")));

    // And in this process, whose leak check runs after main returns: the library must still be mapped then.
    ASSERT_TRUE(setUpAndCloseTheOnceOnlyLibrary());
    librariesInUse().push_back(SONVELA_ONCE_ONLY_BLOCK_LIBRARY);
    std::atexit(checkStillMapped);
}

} // namespace
} // namespace sonvela
