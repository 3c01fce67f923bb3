// Programming errors of a caller stop the program with a message naming the
// source, line, function and condition.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include "zok_libs/zok_user/source/ZOKLeaderboard.h"
#include "zok_libs/zok_user/source/ZOKU.h"

namespace rc::test {
namespace {

// message as an extended regular expression that matches it literally.
std::string literal(const std::string& message) {
    // Puts a backslash before each character that an extended regular expression treats specially,
    // so "strlen( x ) > 0" becomes "strlen\( x \) > 0" and the brackets match as text.
    std::string out;
    for (char ch : message) {
        if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) out += '\\';
        out += ch;
    }
    return out;
}

TEST(AccountAssertions, NameSourceLineFunctionAndCondition) {
    // In this style the child process starts the test program anew and runs up to the checked
    // statement, so it does not inherit half-copied threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The call is held in a function object, so that filling the table triggers nothing; it runs
    // when the check below invokes it.
    struct Row {
        std::function<void()> call;
        const char* message;
    } rows[] = {
        {[] { ZOKUserInit(nullptr); },
         "zok_libs/proj.android/../zok_user/source/ZOKU_internal:38: ZOKUserInit_Internal: "
         "Assertion `zokUserOptions != NULL' failed."},
        {[] {
             ZOKUserOptions empty{};
             ZOKUserInit(&empty);
         },
         "zok_libs/proj.android/../zok_user/source/ZOKU_internal:40: ZOKUserInit_Internal: "
         "Assertion `strlen( zokUserOptions->game_id ) > 0' failed."},
        {[] { ZOKUserLogout(nullptr, nullptr, nullptr, nullptr); },
         "zok_libs/proj.android/../zok_user/source/ZOKU:665: ZOKUserLogout: "
         "Assertion `userSession != NULL' failed."},
        {[] { ZOKUserGetInfo(nullptr, nullptr, nullptr, nullptr); },
         "zok_libs/proj.android/../zok_user/source/ZOKU:797: ZOKUserGetInfo: "
         "Assertion `userSession != NULL' failed."},
        {[] { ZOKLeaderboardPostScore(nullptr, 1, 1, nullptr, nullptr, nullptr); },
         "zok_libs/proj.android/../zok_user/source/ZOKLeaderboard:136: ZOKLeaderboardPostScore: "
         "Assertion `userSession != NULL' failed."},
    };
    // Each call runs in its own child, so one abort does not hide the later rows. The child must
    // die by SIGABRT and its error output must contain the message.
    for (const Row& row : rows)
        EXPECT_EXIT(row.call(), ::testing::KilledBySignal(SIGABRT), literal(row.message));
}

}  // namespace
}  // namespace rc::test
