// The JNI bridge with no Java VM (the script runner, plain tests), and the
// text conversions it uses, which need no VM either.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>

#include "platform/jni/JniHelper.h"

namespace rc::test {
namespace {

using rc::JniHelper;

// Pins the neutral answers of the JNI bridge and the exact results of its text conversions. The
// bridge checks run once on the main thread and once on a second one. Each table row then goes
// through both conversions, UTF-8 to UTF-16 and back, so one row fixes the result of each
// direction. The last test feeds UTF-16 directly, because unpaired surrogates are units that the
// decoder replaces and so never hands to the encoder.
TEST(JniWithoutVm, EveryCallAnswersNeutrally) {
    ASSERT_EQ(JniHelper::javaVM(), nullptr);
    auto check = [] {
        EXPECT_EQ(JniHelper::getEnv(), nullptr);
        rc::JniStaticCall call;
        EXPECT_FALSE(JniHelper::getStaticMethod(&call, "com/reelcore/hosttest/Probe", "echo",
                                                "(Ljava/lang/String;)Ljava/lang/String;"));
        JniHelper::callStaticVoidMethod("a/B", "c", "(Ljava/lang/String;)V", "text");
        EXPECT_FALSE(JniHelper::callStaticBooleanMethod("a/B", "c", "()Z"));
        EXPECT_EQ(JniHelper::callStaticIntMethod("a/B", "c", "(I)I", 3), 0);
        EXPECT_EQ(JniHelper::callStaticStringMethod("a/B", "c", "()Ljava/lang/String;"), "");
        EXPECT_EQ(JniHelper::jstringToString(nullptr, nullptr), "");
        EXPECT_EQ(JniHelper::newString(nullptr, "x"), nullptr);
    };
    check();
    // A new thread has no JNI state of its own, so the lookup must fail there too. Joining keeps
    // its expectations inside this test.
    std::thread(check).join();
}

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
    // Equals utf8 for valid input. Otherwise each replacement takes three bytes: "a\x80z" is 3
    // bytes and comes back as 5.
    std::string back;  // UTF-8 after the round trip
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8ToUtf16 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16, ConvertsAndReplacesInvalidBytes) {
    const Utf8Case& c = GetParam();
    std::u16string units = JniHelper::utf8ToUtf16(c.utf8);
    EXPECT_EQ(units, c.utf16);
    EXPECT_EQ(JniHelper::utf16ToUtf8(units.data(), units.size()), c.back);
}

const std::string R = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// An invalid byte costs one U+FFFD, but a valid sequence cut short costs one as a whole: F0 9F 98
// gives one, while E0 80 AF gives three because 80 may not follow E0. The "A" literal stands apart
// since A is a hex digit and would join the \x escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16,
    ::testing::Values(
        Utf8Case{"empty", "", u"", ""}, Utf8Case{"ascii", "spin", u"spin", "spin"},
        Utf8Case{"two_byte", "\xC3\xA9", u"\u00E9", "\xC3\xA9"},
        Utf8Case{"three_byte", "\xE6\x97\xA5", u"\u65E5", "\xE6\x97\xA5"},
        Utf8Case{"emoji_pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        Utf8Case{"top_of_unicode", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
        Utf8Case{"nul_inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3),
                 std::string("a\0b", 3)},
        Utf8Case{"stray_continuation", "a\x80z", u"a\uFFFDz", "a" + R + "z"},
        Utf8Case{"invalid_lead", "\xFF\xFE", u"\uFFFD\uFFFD", R + R},
        Utf8Case{"overlong_slash", "\xC0\xAF", u"\uFFFD\uFFFD", R + R},
        Utf8Case{"overlong_three", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", R + R + R},
        Utf8Case{"encoded_surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", R + R + R},
        Utf8Case{"above_unicode", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", R + R + R + R},
        Utf8Case{"truncated_four", "\xF0\x9F\x98", u"\uFFFD", R},
        Utf8Case{"truncated_then_ascii",
                 "\xE6\x97"
                 "A",
                 u"\uFFFDA", R + "A"},
        Utf8Case{"cut_by_lead", "\xE6\xC3\xA9", u"\uFFFD\u00E9", R + "\xC3\xA9"}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

TEST(Utf16ToUtf8, UnpairedSurrogatesBecomeReplacementCharacters) {
    const std::u16string cases[] = {u"\xD83D", u"\xDE00",
                                    std::u16string(u"\xD83D"
                                                   u"A"),
                                    std::u16string(u"\xDE00\xD83D")};
    // A reversed pair is two errors, not one character, and a high surrogate before "A" must not
    // swallow the letter.
    const std::string expected[] = {R, R, R + "A", R + R};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(JniHelper::utf16ToUtf8(cases[i].data(), cases[i].size()), expected[i]) << i;
}

}  // namespace
}  // namespace rc::test
