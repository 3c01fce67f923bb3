// With analytics running, its failure hook sees every failed transfer of the
// engine. An account request's record must go back to the account module,
// never into analytics' retry store.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/engine/settings/rc_settings.h"
#include "tests/accounts/AccountsFixture.h"
#include "tests/helpers/LogCapture.h"
#include "tests/helpers/LoopbackServer.h"
#include "zok_libs/zok_core/source/zokcore.h"
#include "zok_libs/zok_user/source/ZOKU_internal.h"
#include "zok_libs/zoka/source/ZOKA.h"

namespace rc::test {
namespace {

TEST(AccountsWithAnalytics, FailedAccountRequestLeavesAnalyticsAloneAndIsReleased) {
    LoopbackServer collector(LoopbackServer::Http);
    collector.http().Post("/track", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"result":1,"event_id":"seen"})", "application/json");
    });
    ASSERT_TRUE(collector.start());
    sdkWritableDir();
    rc_setting_override(ZOKA_SETTING_HOST, collector.hostAndPort().c_str());
    zaInit("collector-token", 1);
    // Start-up is over once the first run's events have arrived.
    ASSERT_TRUE(collector.waitForRequests(2, 20));

    rc_setting_override(ZOKU_SETTING_HOST, ("127.0.0.1:" + std::to_string(closedPort())).c_str());
    ZOKUserOptions options{};
    std::snprintf(options.game_id, sizeof options.game_id, "%s", kGameId);
    ASSERT_EQ(0, ZOKUserInit(&options));

    LogCapture log;
    Capture c;
    ASSERT_EQ(0, ZOKGuestLogin(nullptr, &c, Capture::onSession, Capture::onError));
    EXPECT_TRUE(waitForRecordsReleased());
    EXPECT_EQ(0, c.calls());
    EXPECT_FALSE(log.contains("Handle Failure")) << log.dump();
    EXPECT_EQ(2u, collector.requestCount());
    ZOKUserRestore();
}

}  // namespace
}  // namespace rc::test
