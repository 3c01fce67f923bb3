// Field splitting and number reading of the schedule texts.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "sources/bridges/TextFields.h"

namespace {

using Fields = std::vector<std::string>;

TEST(TextFields, SplitKeepsEveryField) {
    struct Case {
        std::string text;
        std::string separator;
        Fields expected;
    };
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
        Fields list = {"kept"};
        splitToSVector(c.text, list, c.separator);
        Fields expected = {"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(list, expected) << c.text;
    }
}

TEST(TextFields, NumbersReadLikeAStream) {
    struct Case {
        const char* text;
        long asLong;
        int asInt;
    };
    const std::vector<Case> cases = {
        {nullptr, 0, 0},
        {"", 0, 0},
        {"abc", 0, 0},
        {"42", 42, 42},
        {"  -17", -17, -17},
        {"+8", 8, 8},
        {"12abc", 12, 12},
        {"3.9", 3, 3},
        {"1700000000", 1700000000L, 1700000000},
        {"4102444800", 4102444800L, INT_MAX},
        {"-9999999999", -9999999999L, INT_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toNumber<long>(c.text), c.asLong) << (c.text ? c.text : "null");
        EXPECT_EQ(toNumber<int>(c.text), c.asInt) << (c.text ? c.text : "null");
    }
}

}  // namespace
