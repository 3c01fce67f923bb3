/*
 * Takes a test's seed from the environment, or else from the system's random source, and prints it
 * before the test uses it.
 */
#include "tests/helpers/TestSeed.h"

#include <cstdio>
#include <cstdlib>
#include <random>

namespace rc::test {

unsigned testSeed() {
    const char* text = std::getenv("REELCORE_TEST_SEED");
    // An empty variable counts as unset; text that does not start with a number gives seed 0.
    const unsigned seed = text && *text ? unsigned(std::strtoul(text, nullptr, 10))
                                        : unsigned(std::random_device()());
    std::printf("%s\n", seedNote(seed).c_str());
    std::fflush(stdout);
    return seed;
}

std::string seedNote(unsigned seed) {
    return "seed " + std::to_string(seed) + " (REELCORE_TEST_SEED=" + std::to_string(seed) +
           " replays it)";
}

}  // namespace rc::test
