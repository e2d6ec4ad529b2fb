#include "support/core/DesktopDisplay.h"
#include "support/core/DrainingTestListener.h"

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
    return sonvela::test::runAllTestsDraining();
}
