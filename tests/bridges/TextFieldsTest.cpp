// Field splitting and number reading of the schedule texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "sources/bridges/TextFields.h"

namespace rc::test {
namespace {

using reel::splitToSVector;
using reel::toNumber;

using Fields = std::vector<std::string>;

// Fixes the behaviour of two helpers that schedule texts depend on: one splits a text at a
// separator and appends the fields to a list, the other reads a leading number and clamps it to
// the range of its type. Both tests run tables of edge cases, so a new rule is best added as a new
// row.
TEST(TextFields, SplitKeepsEveryField) {
    struct Case {
        std::string text;
        std::string separator;
        Fields expected;
    };
    // An empty text gives no field at all, while a lone separator gives two empty ones. A
    // separator may be longer than one character, and an empty separator returns the text whole.
    const std::vector<Case> cases = {
        {"1700000000:2", ":", {"1700000000", "2"}},
        {"a::b", ":", {"a", "", "b"}},
        {"abc", ":", {"abc"}},
        {"a:", ":", {"a", ""}},
        {":", ":", {"", ""}},
        {"", ":", {}},
        {"a--b--", "--", {"a", "b", ""}},
        {"a:b", "", {"a:b"}},
    };
    for (const Case& c : cases) {
        // The list starts with an entry of its own to show that splitting appends and does not
        // clear what the caller already holds.
        Fields list = {"kept"};
        splitToSVector(c.text, list, c.separator);
        Fields expected = {"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(list, expected) << c.text;
    }
}

TEST(TextFields, NumbersReadLikeAStream) {
    // Written for 64 bits; long and int read the same number clamped to
    // their own range, whatever the ABI's width of long.
    struct Case {
        const char* text;
        std::int64_t asInt64;
        int asInt;
    };
    // Reading skips leading spaces, accepts a sign and stops at the first character that does not
    // fit, so "3.9" gives 3. Null and texts without a number give 0. Values too large stop at the
    // limit: 4102444800 read as int becomes 2147483647.
    const std::vector<Case> cases = {
        {nullptr, 0, 0},
        {"", 0, 0},
        {"abc", 0, 0},
        {"42", 42, 42},
        {"  -17", -17, -17},
        {"+8", 8, 8},
        {"12abc", 12, 12},
        {"3.9", 3, 3},
        {"1700000000", 1700000000, 1700000000},
        {"4102444800", 4102444800LL, INT_MAX},
        {"-9999999999", -9999999999LL, INT_MIN},
        {"9223372036854775807", INT64_MAX, INT_MAX},
        {"99999999999999999999", INT64_MAX, INT_MAX},
        {"-99999999999999999999", INT64_MIN, INT_MIN},
    };
    for (const Case& c : cases) {
        const char* shown = c.text ? c.text : "null";
        EXPECT_EQ(toNumber<std::int64_t>(c.text), c.asInt64) << shown;
        // Where long has 32 bits this lowers 4102444800 to 2147483647; where it has 64 bits the
        // value stays as it is.
        const std::int64_t asLong = std::clamp<std::int64_t>(c.asInt64, LONG_MIN, LONG_MAX);
        EXPECT_EQ(toNumber<long>(c.text), asLong) << shown;
        EXPECT_EQ(toNumber<int>(c.text), c.asInt) << shown;
    }
}

}  // namespace
}  // namespace rc::test
