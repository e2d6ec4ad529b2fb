#include "support/core/DrainingTestListener.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return sonvela::test::runAllTestsDraining();
}
