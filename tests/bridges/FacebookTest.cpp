// The Facebook bridge: outward calls recorded by the desktop host's plug-in
// classes, and the login callbacks called by the JVM through their natives,
// down to the scripts' listener.
#include <string>
#include <vector>

#include "sources/bridges/CCAccountManager.h"
#include "sources/bridges/FacebookInterface.h"
#include "tests/bridges/BridgeFixture.h"
#include "tests/helpers/HostCalls.h"
#include "tests/helpers/LogCapture.h"

namespace rc::test {
namespace {

using reel::CCAccountManager;
using reel::FacebookInterface;

// Drives the Facebook bridge in both directions. Calls made from C++ are compared with the text
// the host classes recorded, and natives called through the JVM are followed until a Lua listener
// appends their table to the global results. SetUp registers that listener on the shared account
// manager before each test, so a callback is checked by reading results with eval. Nothing is
// pumped or drained in between: the listener has to run before callStatic returns.
const char kLoginSignature[] =
    "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V";

class FacebookTest : public BridgeTest {
protected:
    // The base SetUp has to come first, because run needs the script engine. results and keys are
    // globals so that later eval chunks can reach them. keys sorts the names since pairs gives no
    // fixed order; a whole table can then be compared as one text such as "id,name".
    void SetUp() override {
        BridgeTest::SetUp();
        run("results = {}\n"
            "CCAccountManager:sharedAccountManager():setListener(function(t)\n"
            "  results[#results + 1] = t\n"
            "end)\n"
            "function keys(t)\n"
            "  local k = {}\n"
            "  for key in pairs(t) do k[#k + 1] = key end\n"
            "  table.sort(k)\n"
            "  return table.concat(k, ',')\n"
            "end\n");
    }
};

TEST_F(FacebookTest, OutwardCallsReachTheirHostClasses) {
    rc::test::LogCapture log;
    FacebookInterface::login(0, nullptr);
    FacebookInterface::login(2, "again");
    FacebookInterface::logout(3);
    // The host writes a null text as the word null, and its record keeps growing over the test, so
    // the three calls appear together in call order.
    EXPECT_EQ(calls(kConnectClass),
              (std::vector<std::string>{"login(0, null)", "login(2, again)", "logout(3)"}));
    EXPECT_EQ(log.count("FacebookInterface::login"), 2u);

    FacebookInterface::pickFriend(4);
    EXPECT_EQ(calls("com/morvane/zok/reelcharmer/FacebookPickFriendPlugin"),
              std::vector<std::string>{"pickFriend(4)"});
    FacebookInterface::sendRequests(5);
    EXPECT_EQ(calls("com/morvane/zok/reelcharmer/FacebookSendRequestsPlugin"),
              std::vector<std::string>{"sendRequests(5)"});

    // One null among the five texts blanks them all: the second call lacks only its third text,
    // yet the host receives five nulls. The leading number, 7, still goes through.
    FacebookInterface::postStatus(6, "a", "b", "c", "d", "e");
    FacebookInterface::postStatus(7, "a", "b", nullptr, "d", "e");
    EXPECT_EQ(calls("com/morvane/zok/reelcharmer/FacebookPostPlugin"),
              (std::vector<std::string>{"postStatus(6, a, b, c, d, e)",
                                        "postStatus(7, null, null, null, null, null)"}));

    // The answer must be set before the call that fetches it. The emoji lies outside the BMP, four
    // bytes in UTF-8 but a surrogate pair in a Java string, so the equality below holds only if
    // the text is converted back to standard UTF-8.
    rc::test::host::setAnswer(kConnectClass, "getStatus", "opened \xF0\x9F\x98\x80");
    rc::EngineString* status = FacebookInterface::getStatus(8);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "opened \xF0\x9F\x98\x80");
    // Only the last entry is looked at, because the record for this class still holds the two
    // logins and the logout from above.
    EXPECT_EQ(calls(kConnectClass).back(), "getStatus(8)");
}

TEST_F(FacebookTest, LoginCallbackDeliversTheUserWithoutLoggingTheToken) {
    rc::test::LogCapture log;
    const std::string name = "Zo\xC3\xAB \xF0\x9F\x8E\xB0";  // outside the BMP too
    callStatic(kConnectClass, "nativeLoginCallback", kLoginSignature,
               {"1234", name, "https://fb.example/zoe", "SECRET-TOKEN", "2030-01-01"});
    // An assertion rather than an expectation: the lines below index results[1], which would raise
    // a Lua error if nothing had arrived.
    ASSERT_EQ(eval("#results"), "1");
    EXPECT_EQ(eval("keys(results[1].user)"), "id,link,name,token,tokenexpiredate");
    EXPECT_EQ(eval("results[1].user.id"), "1234");
    EXPECT_EQ(eval("results[1].user.name"), name);
    EXPECT_EQ(eval("results[1].user.link"), "https://fb.example/zoe");
    EXPECT_EQ(eval("results[1].user.token"), "SECRET-TOKEN");
    EXPECT_EQ(eval("results[1].user.tokenexpiredate"), "2030-01-01");
    EXPECT_TRUE(log.contains("1234")) << log.dump();
    EXPECT_TRUE(log.contains(name));
    EXPECT_TRUE(log.contains("2030-01-01"));
    // The capture was opened before the callback, so it covers the whole delivery: id, name and
    // expiry date appear in the log while the token reaches only the script.
    EXPECT_FALSE(log.contains("SECRET-TOKEN"));

    // A null link leaves its key out of the table instead of giving an empty text, so scripts see
    // nil for user.link. The other four keys stay.
    callStatic(kConnectClass, "nativeLoginCallback", kLoginSignature,
               {"77", "Bo", nullptr, "t", "e"});
    ASSERT_EQ(eval("#results"), "2");
    EXPECT_EQ(eval("keys(results[2].user)"), "id,name,token,tokenexpiredate");
}

TEST_F(FacebookTest, LoginErrorDeliversMinusOne) {
    rc::test::LogCapture log;
    // On a failed login, user holds -1 in place of a table, so a listener has to check the type
    // before it reads fields such as user.id.
    callStatic(kConnectClass, "nativeLoginErrorCallback", "()V");
    ASSERT_EQ(eval("#results"), "1");
    EXPECT_EQ(eval("results[1].user"), "-1");
    EXPECT_TRUE(log.contains("nativeLoginErrorCallback"));

    // After a purge the callback reaches a fresh instance without a listener.
    CCAccountManager::purgeSharedAccountManager();
    callStatic(kConnectClass, "nativeLoginErrorCallback", "()V");
    // Still one entry: the listener went away with the purged instance, and the callback on the
    // new instance has nobody to tell.
    EXPECT_EQ(eval("#results"), "1");
}

TEST_F(FacebookTest, NativeCallbackOnlyLogsItsText) {
    rc::test::LogCapture log;
    // With 0 and a null text no "loginback" line is written. With 9 and "done" the prefix and the
    // text are joined without a space, giving "loginbackdone".
    callStatic(kConnectClass, "nativeCallback", "(ILjava/lang/String;)V", {0, nullptr});
    EXPECT_FALSE(log.contains("loginback"));
    callStatic(kConnectClass, "nativeCallback", "(ILjava/lang/String;)V", {9, "done"});
    EXPECT_TRUE(log.contains("loginbackdone"));
    // This native stops at the log; unlike the two login natives it never reaches the account
    // listener.
    EXPECT_EQ(eval("#results"), "0");
}

}  // namespace
}  // namespace rc::test
