// The seed of a random test: REELCORE_TEST_SEED when it is set (to replay a
// failure), else a fresh one. Always printed, and named by every failure of
// the scope it is taken in:
//
//   TEST(Area, SomethingRandom) {
//       RC_TEST_SEED(seed);
//       std::mt19937 random(seed);
//       ...
//   }
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace rc::test {

// The seed (printed with how to replay it).
unsigned testSeed();

// "seed N (REELCORE_TEST_SEED=N replays it)", for failure messages.
std::string seedNote(unsigned seed);

}  // namespace rc::test

#define RC_TEST_SEED(name)                      \
    const unsigned name = rc::test::testSeed(); \
    SCOPED_TRACE(rc::test::seedNote(name))
