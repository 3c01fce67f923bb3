// Local notifications through the script binding, against the desktop
// host's notification manager, with the wall clock fixed.
#include <cstdint>
#include <string>
#include <vector>

#include "sources/bridges/AppNotification.h"
#include "tests/bridges/BridgeFixture.h"
#include "tests/helpers/HostCalls.h"
#include "tests/helpers/LogCapture.h"

namespace rc::test {
namespace {

using reel::AppNotification;

// Checks how a schedule text of the form time:kind becomes the delay and interval the host's
// notification manager receives. The delay is the fire time minus the wall clock, which the
// fixture replaces with this fixed number of seconds so that results are exact. schedule sends its
// texts through the script binding, and the recorded host call is compared as one string. Tests
// that schedule repeatedly reset the host's record in between, because calls pile up.
const std::int64_t kNow = 1700000000;

class NotificationTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        AppNotification::setWallClock([] { return kNow; });
        run("notes = AppNotification:sharedAppNotification()");
    }
    // The clock is set through a static method and would outlive this fixture, so nullptr takes
    // the replacement out before the base tears down.
    void TearDown() override {
        AppNotification::setWallClock(nullptr);
        BridgeTest::TearDown();
    }

    // The texts travel as Lua globals pushed with their length, not pasted into the code, so
    // quotes, line breaks or zero bytes in them need no escaping.
    void schedule(const std::string& text, const std::string& message) {
        lua_pushlstring(L(), text.data(), text.size());
        lua_setglobal(L(), "SCHEDULE");
        lua_pushlstring(L(), message.data(), message.size());
        lua_setglobal(L(), "MESSAGE");
        run("notes:RegisterLocalNotification(SCHEDULE, MESSAGE)");
    }
};

TEST_F(NotificationTest, ScheduleTextGivesDelayAndInterval) {
    struct Case {
        std::int64_t offset;
        const char* kind;
        std::string expected;
    };
    const std::string oneShot = "RegisterForLocalNotification(999, Reel Voyager, m, ";
    const std::string repeating = "RegisterRepeatingNotification(999, Reel Voyager, m, ";
    // Kind 1 is a single notification and keeps its delay even when negative. Kinds 2, 3 and 4
    // repeat every day, week and 365 days, and a past time moves on by one interval: -100 + 86400
    // = 86300, and -86400 lands on 0. Other kinds (0, 7) repeat with interval 0 and an unchanged
    // delay. "2abc" reads as 2.
    const std::vector<Case> cases = {
        {3600, "1", oneShot + "3600)"},
        {-100, "1", oneShot + "-100)"},
        {-100, "2", repeating + "86300, 86400)"},
        {-100, "3", repeating + "604700, 604800)"},
        {-100, "4", repeating + "31535900, 31536000)"},
        {60, "7", repeating + "60, 0)"},
        {0, "0", repeating + "0, 0)"},
        {-100, "7", repeating + "-100, 0)"},
        {5, "2abc", repeating + "5, 86400)"},
        {-86400, "2", repeating + "0, 86400)"},
    };
    for (const Case& c : cases) {
        // Without the reset, the second case would find two calls and fail the comparison with a
        // single expected one.
        rc::test::host::reset(kNotificationClass);
        schedule(std::to_string(kNow + c.offset) + ":" + c.kind, "m");
        EXPECT_EQ(calls(kNotificationClass), std::vector<std::string>{c.expected})
            << c.offset << ":" << c.kind;
    }
}

// Fire times and clocks past 2038-01-19 (beyond 32 bits) keep their exact
// delay on every ABI.
TEST_F(NotificationTest, TimesPast2038KeepTheirDelay) {
    struct Case {
        std::int64_t now;
        const char* schedule;
        std::string expected;
    };
    // The first delay, 4102444800 - 1700000000 = 2402444800, is itself above the 32-bit limit of
    // 2147483647, and the last is its negative. The daily case is 100 seconds late under the later
    // clock, so it becomes 86400 - 100 = 86300.
    const std::vector<Case> cases = {
        {kNow, "4102444800:1", "RegisterForLocalNotification(999, Reel Voyager, m, 2402444800)"},
        {4102444800, "4102448400:1", "RegisterForLocalNotification(999, Reel Voyager, m, 3600)"},
        {4102444800, "4102444700:2",
         "RegisterRepeatingNotification(999, Reel Voyager, m, 86300, 86400)"},
        {4102444800, "1700000000:1",
         "RegisterForLocalNotification(999, Reel Voyager, m, -2402444800)"},
    };
    for (const Case& c : cases) {
        rc::test::host::reset(kNotificationClass);
        const std::int64_t now = c.now;
        // Replaces the clock from SetUp. The lambda holds its own copy of now, so it does not
        // depend on a variable that ends with the loop pass.
        AppNotification::setWallClock([now] { return now; });
        schedule(c.schedule, "m");
        EXPECT_EQ(calls(kNotificationClass), std::vector<std::string>{c.expected}) << c.schedule;
    }
}

TEST_F(NotificationTest, EmptyFieldsReadAsZeroAndShortSchedulesMakeNoCall) {
    // The empty time field counts as 0, so the delay is 0 - 1700000000, and the notification is
    // still sent to the host.
    schedule(":1", "m");
    EXPECT_EQ(calls(kNotificationClass),
              std::vector<std::string>{"RegisterForLocalNotification(999, Reel Voyager, m, " +
                                       std::to_string(-kNow) + ")"});
    rc::test::host::reset(kNotificationClass);
    rc::test::LogCapture log;
    // An empty text splits into no fields and a lone time into one. Both fall short of the two
    // needed, so each leaves a log line and no host call.
    for (const char* text : {"", "1700000000"}) schedule(text, "m");
    EXPECT_TRUE(calls(kNotificationClass).empty());
    EXPECT_EQ(log.count("RegisterLocalNotification: schedule"), 2u);
}

TEST_F(NotificationTest, MessageOutsideTheBmpReachesTheHost) {
    // Mixes a four-byte and a three-byte UTF-8 character; the message must come through the script
    // binding and the Java string unchanged.
    const std::string message = "Spin \xF0\x9F\x8E\xB0 now \xE2\x9C\xA8";
    schedule(std::to_string(kNow + 10) + ":1", message);
    EXPECT_EQ(calls(kNotificationClass),
              std::vector<std::string>{"RegisterForLocalNotification(999, Reel Voyager, " +
                                       message + ", 10)"});
}

TEST_F(NotificationTest, CancelsTokenAndFixedAnswers) {
    // Cancelling by text from a script makes no host call, whether the text is a number or empty.
    // The C++ call with the int 5 further down does reach the host.
    run("notes:canceLoacalNotification('999')\nnotes:canceLoacalNotification('')");
    EXPECT_TRUE(calls(kNotificationClass).empty());
    run("notes:cancelAllLocalNotifications()");
    AppNotification::sharedAppNotification()->canceLoacalNotification(5);
    EXPECT_EQ(calls(kNotificationClass), (std::vector<std::string>{"cancelAllLocalNotifications()",
                                                                   "canceLoacalNotification(5)"}));

    EXPECT_EQ(eval("notes:GetTimeByString('2015-10-20')"), "0");
    EXPECT_EQ(eval("notes:GetDeviceToken()"), "");
    AppNotification* n = AppNotification::sharedAppNotification();
    // Registering returns true but brings no token by itself. The token stays empty until the
    // DidRegister call stores one, which scripts then read.
    EXPECT_TRUE(n->RegisterForRemoteNotificationTypes());
    n->DidRegisterForRemoteNotificationWithDeviceToken("tok-1");
    EXPECT_EQ(eval("notes:GetDeviceToken()"), "tok-1");
    EXPECT_EQ(eval("AppNotification:sharedAppNotification() == notes"), "true");

    // The two messages differ by cause: a missing argument gives the "#ferror" text, while a nil
    // in place of the object is reported as an invalid self.
    EXPECT_EQ(errorOf("notes:RegisterLocalNotification('1:1')"),
              "#ferror in function 'RegisterLocalNotification'.");
    EXPECT_EQ(errorOf("notes.GetDeviceToken(nil)"), "invalid 'self' in function 'GetDeviceToken'");
}

}  // namespace
}  // namespace rc::test
