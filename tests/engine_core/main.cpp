/*
 * Runs the test suite, unless runChildMode handles the call as a child.
 */
#include <gtest/gtest.h>

#include "tests/engine_core/ChildProcess.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    if (rc::test::runChildMode(argc, argv, &exitCode)) return exitCode;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
