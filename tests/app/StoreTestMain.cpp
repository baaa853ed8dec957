// Runs the window store tests with the debug log on, so they can check its lines.
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Before anything reads it: the log reads its switch once.
    setenv("VELMORA_LOG", "1", 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
