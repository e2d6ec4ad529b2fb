#include "support/core/AddressSanitizerBuild.h"
#include "support/core/DesktopDisplay.h"
#include "support/core/DrainingTestListener.h"
#include "support/gui/LoadedLibraries.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Listing the tests needs no application object (and so no display).
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    sonvela::test::useDesktopDisplayIfAsked();
    QApplication application(argc, argv);
    const int status = sonvela::test::runAllTestsDraining();
#if SONVELA_TEST_ADDRESS_SANITIZER
    // The GL driver is unloaded when the application closes its display connection, before LeakSanitizer
    // looks at exit: kept mapped, the driver's own state stays reachable and any report names its module.
    sonvela::test::LoadedLibraries::keepUntilExit();
#endif
    return status;
}
