#include "support/core/AddressSanitizerBuild.h"
#include "support/core/DesktopDisplay.h"
#include "support/core/DrainingTestListener.h"
#include "support/gui/LoadedLibraries.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

#if SONVELA_TEST_ADDRESS_SANITIZER
// Every library a GUI test program closes stays mapped until the process ends, whoever closes it and however
// the process then ends: main returning, a death test's child calling std::exit, a static destructor at exit
// before the leak check. The GL library closes the driver as the application object goes (with its display connection), and
// LeakSanitizer looks only at exit: unmapped by then, the driver's own state would seem lost. This program's
// dlclose takes the place of the C library's for every caller; it keeps the library, then closes the handle
// as asked (the next dlclose: the sanitizer runtime's, then the C library's).
extern "C" int dlclose(void* handle) noexcept
{
    using Close = int (*)(void*);
    static const Close next = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "dlclose"));
    if (next == nullptr) {
        std::fprintf(stderr, "no dlclose after the test program's own\n");
        std::abort();
    }
    sonvela::test::LoadedLibraries::keep(handle);
    return next(handle);
}
#endif

int main(int argc, char** argv)
{
    // Listing the tests needs no application object (and so no display).
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    sonvela::test::useDesktopDisplayIfAsked();
    QApplication application(argc, argv);
    return sonvela::test::runAllTestsDraining();
}
