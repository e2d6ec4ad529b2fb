#include "support/core/AddressSanitizerBuild.h"
#include "support/gui/LoadedLibraries.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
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
    librariesInUse() = test::LoadedLibraries::paths();
    // The driver came at run time, with this context or an earlier case's: what goes when the display closes.
    std::vector<std::string> loadedAtRunTime;
    for (const std::string& path : librariesInUse()) {
        if (std::find(kStartupLibraries.begin(), kStartupLibraries.end(), path) == kStartupLibraries.end())
            loadedAtRunTime.push_back(path);
    }
    for (const std::string& path : loadedAtRunTime)
        std::printf("[ figures  ] loaded at run time: %s\n", path.c_str());
    EXPECT_FALSE(loadedAtRunTime.empty());
    std::atexit(checkStillMapped);
}

} // namespace
} // namespace sonvela
