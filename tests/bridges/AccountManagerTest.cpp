// The account manager through its script binding: the picture flow against a
// real loopback picture server, result tables, listener rules, the Facebook
// forwarding and the fixed answers.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/engine/image/Image.h"
#include "platform/engine/settings/Settings.h"
#include "sources/bridges/CCAccountManager.h"
#include "tests/bridges/BridgeFixture.h"
#include "tests/helpers/FrameRunner.h"
#include "tests/helpers/LogCapture.h"
#include "tests/helpers/LoopbackServer.h"

namespace rc::test {
namespace {

using reel::CCAccountManager;

const char kSendRequestsClass[] = "com/morvane/zok/reelcharmer/FacebookSendRequestsPlugin";

// Gives each test a picture server, a script global "manager" and a global "results" that collects
// the listener's tables in order of arrival.
class AccountManagerTest : public BridgeTest {
protected:
    // The base set-up comes first because run() needs its script engine. The route is added before
    // the server starts, and the setting takes the address of the running server;
    // BridgeTest::TearDown resets it.
    void SetUp() override {
        BridgeTest::SetUp();
        // The pattern takes one path segment as the user id, as in "/77/picture", but the answer
        // does not depend on that id.
        server.http().Get(R"(/([^/]+)/picture)",
                          [this](const httplib::Request&, httplib::Response& res) {
                              // Status and body are read when a request arrives, so a test may
                              // change them at its start, before it calls downloadPhoto.
                              res.status = status;
                              res.set_content(body, "image/png");
                          });
        ASSERT_TRUE(server.start());
        rc::overrideSetting("facebook_graph_host", server.hostAndPort());
        run("results = {}\n"
            "manager = CCAccountManager:sharedAccountManager()\n"
            "manager:setListener(function(t) results[#results + 1] = t end)\n");
    }

    // Runs frames until `count` results arrived.
    bool waitForResults(int count) {
        // The comparison is "at least", so surplus results end the wait too; a test that cares
        // about the exact number has to check it itself.
        return rc::test::runFramesUntil([&] { return std::stoi(eval("#results")) >= count; }, 20);
    }

    // The name must match the one the manager looks for: id "1001" gives "1001_square.png" in the
    // writable folder. The stream is a temporary, so the file is closed before the next statement,
    // and empty bytes leave a file of length 0.
    void writeCache(const std::string& id, const std::string& bytes) {
        std::ofstream(writable + id + "_square.png", std::ios::binary) << bytes;
    }

    // Keeps the recorded order and drops other calls to the same host class, so tests can compare
    // the show and hide sequence exactly.
    std::vector<std::string> dialogCalls() {
        std::vector<std::string> out;
        for (const std::string& c : calls(kStoreClass))
            if (c == "showProgressDialog()" || c == "hideProgressDialog()") out.push_back(c);
        return out;
    }

    rc::test::LoopbackServer server;
    int status = 200;
    // A valid 2x2 PNG unless a test replaces it.
    std::string body = pngBytes();
};

TEST_F(AccountManagerTest, CachedPictureIsDeliveredBeforeDownloadPhotoReturns) {
    writeCache("1001", pngBytes());
    writeCache("1002", "");
    // The count is taken inside the same script chunk, before any frame runs, which proves that
    // both answers came during the calls themselves.
    run("manager:downloadPhoto('1001')\n"
        "manager:downloadPhoto('1002')\n"
        "delivered = #results\n");

    EXPECT_EQ(eval("delivered"), "2");
    EXPECT_EQ(eval("results[1].photo.id"), "1001");
    EXPECT_EQ(eval("results[1].photo.name"), "1001_square.png");
    EXPECT_EQ(eval("results[1].photo.path"), writable + "1001_square.png");
    // An empty cache file stands for a missing picture: the default one.
    EXPECT_EQ(eval("results[2].photo.id"), "1002");
    EXPECT_EQ(eval("results[2].photo.name"), "fb_icon.png");
    EXPECT_EQ(eval("results[2].photo.path"), writable + "1.0.0/fb_icon.png");
    // A few frames give a request started by mistake the chance to reach the server before the
    // count is checked.
    rc::test::runFrames(3);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(dialogCalls().empty());
}

TEST_F(AccountManagerTest, TwoDownloadsForANewUserSendTwoRequestsAndDeliverTwoTables) {
    rc::test::LogCapture log;
    // Both calls are made before any answer can be saved, so the second finds no cached file. The
    // test pins that it sends its own request instead of sharing the first one's.
    run("manager:downloadPhoto('77')\n"
        "manager:downloadPhoto('77')\n"
        "delivered = #results\n");
    EXPECT_EQ(eval("delivered"), "0");
    ASSERT_TRUE(waitForResults(2)) << log.dump();

    ASSERT_EQ(server.requestCount(), 2u);
    for (const rc::test::LoggedRequest& r : server.requests()) {
        EXPECT_EQ(r.target, "/77/picture?type=square");
        EXPECT_EQ(r.method, "GET");
    }
    // Lua counts from 1, so the two passes read "results[1].photo." and "results[2].photo.", which
    // must hold the same picture.
    for (const char* i : {"1", "2"}) {
        std::string at = std::string("results[") + i + "].photo.";
        EXPECT_EQ(eval(at + "id"), "77");
        EXPECT_EQ(eval(at + "name"), "77_square.png");
        EXPECT_EQ(eval(at + "path"), writable + "77_square.png");
    }
    EXPECT_EQ(eval("results[3]"), "<nil>");
    // Saved as an RGB PNG with the pixels of the answer.
    rc::Image saved;
    ASSERT_TRUE(saved.initWithImageFile(writable + "77_square.png"));
    // The second pixel of the top row is 0, 255, 0, 255 in pngBytes(), which reads as 0x00FF00FF
    // with red in the highest byte.
    EXPECT_EQ(saved.pixelAt(1, 0), 0x00FF00FFu);
    std::ifstream png(writable + "77_square.png", std::ios::binary);
    // The colour type is byte 25 of a PNG: 8 bytes of signature, 4 of chunk length, 4 of chunk
    // type, 4 of width, 4 of height and 1 of bit depth come before it. Type 2 is colour without
    // alpha.
    png.seekg(25);
    EXPECT_EQ(png.get(), 2) << "PNG colour type RGB";

    // Each download shows and hides the dialog for itself. Both shows come first because they
    // happen in the calls, while the hides wait for the answers.
    EXPECT_EQ(dialogCalls(),
              (std::vector<std::string>{"showProgressDialog()", "showProgressDialog()",
                                        "hideProgressDialog()", "hideProgressDialog()"}));
    EXPECT_TRUE(log.contains("use photo downloadURL:http://" + server.hostAndPort() +
                             "/77/picture?type=square"));
    EXPECT_TRUE(log.contains("writablePath=" + writable + "77_square.png"));
    EXPECT_EQ(log.count("buffer->size()=" + std::to_string(body.size())), 2u);
}

TEST_F(AccountManagerTest, BodyThatIsNotPngGivesTheDefaultPictureWithCode1) {
    // The explicit length of 20 keeps the zero bytes; without it the string would end at the first
    // one, after 4 bytes. The status stays 200, so the transfer succeeds and only the content is
    // unusable.
    body = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    rc::test::LogCapture log;
    run("manager:downloadPhoto('55')");
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(eval("results[1].photo.id"), "55");
    // An unreadable body still delivers a photo table, with the default picture, unlike a failed
    // transfer, which delivers the text "-1".
    EXPECT_EQ(eval("results[1].photo.name"), "fb_icon.png");
    EXPECT_EQ(eval("results[1].photo.path"), writable + "1.0.0/fb_icon.png");
    // Nothing may be saved under the user's name, since a file found there is delivered later
    // without asking the server.
    EXPECT_FALSE(std::filesystem::exists(writable + "55_square.png"));
    EXPECT_TRUE(log.contains("bufferSize=0"));
    EXPECT_TRUE(log.contains("writablePath2=" + writable + "1.0.0/fb_icon.png"));
}

TEST_F(AccountManagerTest, FailedDownloadHidesTheDialogAndDeliversTheFailureTable) {
    status = 404;
    rc::test::LogCapture log;
    run("manager:downloadPhoto('66')");
    ASSERT_TRUE(waitForResults(1));
    // On failure "photo" is the text "-1" and not a table, so a script has to tell the two apart
    // before it reads photo.id.
    EXPECT_EQ(eval("results[1].photo"), "-1");
    EXPECT_EQ(dialogCalls(),
              (std::vector<std::string>{"showProgressDialog()", "hideProgressDialog()"}));
    EXPECT_TRUE(log.contains("Cannot fetch user image"));
    EXPECT_TRUE(log.contains("error buffer: "));
    EXPECT_FALSE(std::filesystem::exists(writable + "66_square.png"));
}

TEST_F(AccountManagerTest, UnsafeUserIdsAreRefusedWithoutFileOrRequest) {
    // The id ends up both in a file name and in a URL path, so the rows try separators, dot names,
    // an empty id, a space, a query mark, a percent sign, a non-ASCII letter and an embedded zero.
    const std::vector<std::string> ids = {
        "../evil", "a/b", "..", ".", "", "a b", "x?y", "%2e", "\xC3\xA9", std::string("a\0b", 3)};
    rc::test::LogCapture log;
    for (const std::string& id : ids) {
        // Pushed with its length and passed through a global, the id reaches the binding byte for
        // byte; "a\0b" stays 3 bytes long and no quoting is needed.
        lua_pushlstring(L(), id.data(), id.size());
        lua_setglobal(L(), "ID");
        // The results are emptied in each round, so "delivered" must be 1 every time, and the
        // refusal has to arrive before downloadPhoto returns.
        run("results = {}\nmanager:downloadPhoto(ID)\ndelivered = #results");
        EXPECT_EQ(eval("delivered"), "1") << id;
        EXPECT_EQ(eval("results[1].photo"), "-1") << id;
    }
    rc::test::runFrames(3);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(dialogCalls().empty());
    EXPECT_TRUE(std::filesystem::is_empty(writable));
    EXPECT_EQ(log.count("downloadPhoto: refused the user id"), ids.size());
    // Allowed characters pass.
    run("results = {}\nmanager:downloadPhoto('Ab_9-.x')");
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(eval("results[1].photo.name"), "Ab_9-.x_square.png");
}

TEST_F(AccountManagerTest, ListenerSetLastReceivesTheAnswerOfAnEarlierRequest) {
    // The handler id is kept to show that setting another listener releases the first one.
    int first = CCAccountManager::sharedAccountManager()->listener();
    run("manager:downloadPhoto('88')\n"
        "later = {}\n"
        "manager:setListener(function(t) later[#later + 1] = t end)\n");
    EXPECT_FALSE(engine->hasHandler(first));
    ASSERT_TRUE(rc::test::runFramesUntil([&] { return eval("#later") == "1"; }, 20));
    // The answer goes to the listener that is set when it arrives, not to the one that was set
    // when the request was sent.
    EXPECT_EQ(eval("later[1].photo.id"), "88");
    EXPECT_EQ(eval("#results"), "0");
}

TEST_F(AccountManagerTest, PurgeKeepsAPendingRequestsInstanceUntilItsAnswer) {
    // The pending request keeps the purged manager alive together with its listener, so the answer
    // still lands in "results". The fresh instance has its own listener, which must not be called.
    run("manager:downloadPhoto('99')\n"
        "CCAccountManager:purgeSharedAccountManager()\n"
        "fresh = CCAccountManager:sharedAccountManager()\n"
        "fresh_logged = fresh:isLogged()\n"
        "fresh:setListener(function(t) wrong = true end)\n");
    EXPECT_EQ(eval("fresh_logged"), "false");
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(eval("results[1].photo.id"), "99");
    EXPECT_EQ(eval("wrong"), "<nil>");
    // The old instance is gone now; its script value resolves to nothing.
    EXPECT_EQ(errorOf("manager:isLogged()"), "invalid 'self' in function 'isLogged'");
}

TEST_F(AccountManagerTest, FacebookCallsFollowTheAccountType) {
    run("logged_before = manager:isLogged()\n"
        "init_answer = manager:init('guest')\n"
        "manager:logIn()\nmanager:logOut()\nmanager:inviteFriends()\n"
        "logged_guest = manager:isLogged()\n");
    EXPECT_EQ(eval("logged_before"), "false");
    EXPECT_EQ(eval("init_answer"), "true");
    EXPECT_EQ(eval("logged_guest"), "false");
    // With the account type "guest", logIn and logOut never reach the host's connect class,
    // whereas inviteFriends is forwarded all the same.
    EXPECT_TRUE(calls(kConnectClass).empty());
    EXPECT_EQ(calls(kSendRequestsClass), std::vector<std::string>{"sendRequests(1)"});

    rc::test::LogCapture log;
    run("manager:init('facebook')\nmanager:logIn()\nmanager:logOut()\n");
    EXPECT_EQ(eval("manager:isLogged()"), "true");
    EXPECT_EQ(calls(kConnectClass), (std::vector<std::string>{"login(0, login)", "logout(1)"}));
    EXPECT_TRUE(log.contains("FacebookInterface::login"));
}

TEST_F(AccountManagerTest, FixedAnswersAndHostTexts) {
    // Asked twice to show that the text is constant and does not follow a clock.
    EXPECT_EQ(eval("manager:SystemTime()"), "2015-10-20 10:30:20");
    EXPECT_EQ(eval("manager:SystemTime()"), "2015-10-20 10:30:20");
    EXPECT_EQ(eval("manager:getDayTime('2020-01-01')"), "todo");
    EXPECT_EQ(eval("manager:getDayTime('')"), "todo");
    EXPECT_EQ(eval("manager:UDID()"), "desktop-0000");
    EXPECT_EQ(eval("manager:AppVersion()"), "1.0.0");
    EXPECT_EQ(eval("manager:ResVersion()"), "1");
    EXPECT_EQ(eval("CCAccountManager:sharedAccountManager() == manager"), "true");
    // None of these calls may deliver a result to the listener; pickPhoto also has to accept a
    // number with a fraction.
    run("manager:shareText('x')\nmanager:share('a','b','c','d','e')\nmanager:requestFriends()\n"
        "manager:pickPlace()\nmanager:pickPhoto(2.7)\n");
    EXPECT_EQ(eval("#results"), "0");
}

TEST_F(AccountManagerTest, PostMeIsSilentForHandlersAbove10000) {
    CCAccountManager* manager = CCAccountManager::sharedAccountManager();
    int id = handlerFor("function() end");
    // Handler ids count upwards and a released id is not given out again, so making and releasing
    // handlers walks the counter to 9999. The next handler then gets 10000, the last id that
    // postMe serves.
    while (id < 9999) {
        engine->releaseHandler(id);
        id = handlerFor("function() end");
    }
    engine->releaseHandler(id);
    int at10000 = handlerFor("function(t) results[#results + 1] = t end");
    ASSERT_EQ(at10000, 10000);
    manager->setListener(at10000);
    manager->postMe({{"id", "5"}, {"name", "Ann"}}, 1);
    // Code -1 replaces the user table by the text "-1", even though the map of fields is empty.
    manager->postMe({}, -1);
    ASSERT_EQ(eval("#results"), "2");
    EXPECT_EQ(eval("results[1].user.id"), "5");
    EXPECT_EQ(eval("results[1].user.name"), "Ann");
    EXPECT_EQ(eval("results[2].user"), "-1");

    // The next id is 10001, one past the limit, so the following postMe must leave the count at 2.
    manager->setListener(handlerFor("function(t) results[#results + 1] = t end"));
    ASSERT_EQ(manager->listener(), 10001);
    manager->postMe({{"id", "6"}}, 1);
    EXPECT_EQ(eval("#results"), "2");
    // The other results still reach a high handler.
    manager->postShare(1);
    EXPECT_EQ(eval("results[3].share"), "1");
}

TEST_F(AccountManagerTest, ResultTablesHoldTextLeaves) {
    CCAccountManager* manager = CCAccountManager::sharedAccountManager();
    // Codes 0 and 7 both come out as "1" here, and -1 stays "-1": the table tells success from
    // failure but does not carry the code.
    manager->postShare(0);
    manager->postShare(-1);
    manager->postInviteFriends(7);
    manager->postInviteFriends(-1);
    // The friends are keyed by their position written as text, '1' and '2', not by number. A
    // friend without a name is allowed.
    manager->postFriends({{{"id", "a"}, {"name", "Al"}}, {{"id", "b"}}}, 1);
    manager->postFriends({}, -1);
    manager->postPhoto("3", "3_square.png", "/p/3_square.png", 2);
    EXPECT_EQ(eval("results[1].share"), "1");
    EXPECT_EQ(eval("results[2].share"), "-1");
    EXPECT_EQ(eval("results[3].inviteFriends"), "1");
    EXPECT_EQ(eval("results[4].inviteFriends"), "-1");
    EXPECT_EQ(eval("results[5].friends['1'].id"), "a");
    EXPECT_EQ(eval("results[5].friends['1'].name"), "Al");
    EXPECT_EQ(eval("results[5].friends['2'].id"), "b");
    EXPECT_EQ(eval("results[6].friends"), "-1");
    EXPECT_EQ(eval("results[7].photo.path"), "/p/3_square.png");

    // Without a listener nothing is delivered and nothing stays on the stack.
    CCAccountManager::purgeSharedAccountManager();
    // Clears the stack, so that the check for 0 below sees only what the two posts might leave
    // behind. The new instance has no listener yet.
    lua_settop(L(), 0);
    CCAccountManager::sharedAccountManager()->postShare(1);
    CCAccountManager::sharedAccountManager()->postMe({{"id", "1"}}, 1);
    EXPECT_EQ(lua_gettop(L()), 0);
    EXPECT_EQ(eval("#results"), "7");
}

TEST_F(AccountManagerTest, BindingChecksArguments) {
    struct Case {
        const char* code;
        const char* error;
    };
    // The rows cover surplus and missing arguments, wrong types and a missing self. No self at all
    // gives the "#ferror" text, whereas an explicit nil gives the "invalid 'self'" one.
    const std::vector<Case> cases = {
        {"CCAccountManager:sharedAccountManager(1)", "#ferror in function 'sharedAccountManager'."},
        {"CCAccountManager.showIndicator()", "#ferror in function 'showIndicator'."},
        {"manager:setListener(nil)", "#ferror in function 'setListener'."},
        {"manager:setListener('f')", "#ferror in function 'setListener'."},
        {"manager:init({})", "#ferror in function 'init'."},
        {"manager:init('a', 'b')", "#ferror in function 'init'."},
        {"manager:share('a', 'b')", "#ferror in function 'share'."},
        {"manager:pickPhoto('x')", "#ferror in function 'pickPhoto'."},
        {"manager:downloadPhoto()", "#ferror in function 'downloadPhoto'."},
        {"manager:UDID(1)", "#ferror in function 'UDID'."},
        {"manager.isLogged(nil)", "invalid 'self' in function 'isLogged'"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.code), c.error) << c.code;
}

}  // namespace
}  // namespace rc::test
