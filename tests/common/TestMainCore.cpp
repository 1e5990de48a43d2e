/*
 * Runs the linked GoogleTest cases under a QCoreApplication, or exits with 2 when SelectChildEntry
 * returns false.
 */
#include "common/ChildProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!Velkaris::Testing::SelectChildEntry())
        return 2;
    return RUN_ALL_TESTS();
}
