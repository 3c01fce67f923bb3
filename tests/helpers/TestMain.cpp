// The default main of a test binary: a binary that defines its own main()
// never pulls this member out of the archive.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
