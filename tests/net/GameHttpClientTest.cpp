// The scripts' binary HTTP POST: real Lua through the binding, the engine
// HTTP client, and a real loopback HTTP server.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/engine/settings/Settings.h"
#include "sources/net/LuaGameHttpClient.h"
#include "tests/helpers/FrameRunner.h"
#include "tests/helpers/LogCapture.h"
#include "tests/helpers/LoopbackServer.h"
#include "tests/net/LoopbackTcp.h"
#include "tests/net/ScriptNetTest.h"

namespace rc::test {
namespace {

// Sends binary POSTs from Lua to a loopback server and checks what the script's handler receives.
// A handler made by keeper(name) appends "name|code|data" to the global Lua table results, and
// results(count) runs engine frames until enough entries are there, then copies them into C++.
// Answers arrive only while frames run, so requests posted in one script chunk are all under way
// before the first is handled. Their order of arrival is not fixed, so tests with several answers
// sort them before comparing.
class GameHttpClientTest : public ScriptNetTest {
protected:
    void SetUp() override {
        openEngine(tolua_LuaGameHttpClient_open);
        // Echoes the body behind "got:", so a test can see exactly which bytes were sent.
        server.http().Post("/ok", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("got:" + req.body, "application/octet-stream");
        });
        server.http().Post(
            "/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        server.http().Post("/binary", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("\0\x01\xFFz\0", 5), "application/octet-stream");
        });
        // A fatal failure in SetUp makes gtest skip the test body, so no test posts to a server
        // that did not start.
        ASSERT_TRUE(server.start());
        setGlobal("URL", server.url(""));
        // The returned function looks up results when it is called, not when it is made, so
        // emptying the table between cases also works for handlers created earlier. Lua's
        // concatenation keeps zero bytes in data.
        run("results = {}\n"
            "function keeper(name)\n"
            "  return function(code, data) results[#results + 1] = name .. '|' .. code .. '|' .. "
            "data end\n"
            "end\n");
    }

    // Runs frames until `count` results arrived; answers them.
    std::vector<std::string> results(int count) {
        // May return more or fewer than count entries: the wait can run out, and all entries
        // present are read. Callers therefore check the size before they index.
        rc::test::runFramesUntil([&] { return std::stoi(eval("#results")) >= count; }, 20);
        std::vector<std::string> out;
        int n = std::stoi(eval("#results"));
        for (int i = 1; i <= n; ++i) out.push_back(eval("results[" + std::to_string(i) + "]"));
        return out;
    }

    // gtest builds a new fixture for each test, so every test has its own server and request log.
    rc::test::LoopbackServer server;
};

TEST_F(GameHttpClientTest, ResponsesReachTheHandlerWithStatusAndBody) {
    struct Case {
        const char* path;
        std::string expected;
    };
    // The explicit lengths keep the zero bytes: "h|200|" is 6 bytes and "got:ab\0c" is 8, which
    // makes 14.
    const std::vector<Case> cases = {
        {"/ok", std::string("h|200|got:ab\0c", 14)},
        {"/empty", "h|200|"},
        {"/binary", std::string("h|200|\0\x01\xFFz\0", 11)},
        {"/missing", std::string("h|404|\0", 7)},  // no error text: one zero byte
    };
    for (const Case& k : cases) {
        // Without this reset, results(1) would return at once with the previous case's answer.
        run("results = {}\n");
        setGlobal("PATH", k.path);
        run("GameHttpClient:httpClient():onPostBinary(URL .. PATH, 'ab\\0c', 4, keeper('h'))");
        std::vector<std::string> got = results(1);
        ASSERT_EQ(got.size(), 1u) << k.path;
        EXPECT_EQ(got[0], k.expected) << k.path;
    }
}

TEST_F(GameHttpClientTest, BodyIsSentWholeWithZeroBytesAndClippedToTheString) {
    // The length argument limits the body. 5 covers all of 'a\0\0b\0', 1000 is clipped to the 3
    // bytes of 'xyz', and 2.7 is cut to 2, which sends "xy".
    run("local c = GameHttpClient:httpClient()\n"
        "c:onPostBinary(URL .. '/ok', 'a\\0\\0b\\0', 5, keeper('all'))\n"
        "local d = GameHttpClient:httpClient()\n"
        "d:onPostBinary(URL .. '/ok', 'xyz', 1000, keeper('clipped'))\n"
        "local e = GameHttpClient:httpClient()\n"
        "e:onPostBinary(URL .. '/ok', 'xyz', 2.7, keeper('cut'))\n");
    std::vector<std::string> got = results(3);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{std::string("all|200|got:a\0\0b\0", 17),
                                             "clipped|200|got:xyz", "cut|200|got:xy"}));
    ASSERT_TRUE(server.waitForRequests(3, 10));
    std::vector<rc::test::LoggedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const rc::test::LoggedRequest& r : requests) EXPECT_EQ(r.method, "POST");
}

TEST_F(GameHttpClientTest, UnreachableHostAnswersMinusOneAndOneByteOnce) {
    rc::test::LogCapture log;
    setGlobal("DEAD", "http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/x");
    run("GameHttpClient:httpClient():onPostBinary(DEAD, 'abc', 3, keeper('dead'))");
    std::vector<std::string> got = results(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(0, 8), "dead|-1|");
    // "dead|-1|" takes 8 bytes, so a size of 9 leaves one byte of data. Its value is left open
    // here.
    EXPECT_EQ(got[0].size(), 9u) << "one byte of the error text";
    EXPECT_TRUE(log.contains("POST Binary test completed")) << log.dump();
    EXPECT_TRUE(log.contains("response code: -1")) << log.dump();
    EXPECT_TRUE(log.contains("response failed")) << log.dump();
    // Gives a second callback for the same failure the chance to show up before the count is
    // checked again.
    rc::test::runFrames(5);
    EXPECT_EQ(eval("#results"), "1");
}

TEST_F(GameHttpClientTest, TwoClientsAnswerTheirOwnHandlersAndOneClientItsNewestHandler) {
    run("local a = GameHttpClient:httpClient()\n"
        "local b = GameHttpClient:httpClient()\n"
        "a:onPostBinary(URL .. '/ok', 'A', 1, keeper('a'))\n"
        "b:onPostBinary(URL .. '/ok', 'B', 1, keeper('b'))\n");
    std::vector<std::string> got = results(2);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a|200|got:A", "b|200|got:B"}));

    // Both posts are made before any frame runs, so the second handler has replaced the first by
    // the time the answers are delivered. The bodies 1 and 2 show that both requests still went
    // out, each with its own data.
    run("results = {}\n"
        "local c = GameHttpClient:httpClient()\n"
        "c:onPostBinary(URL .. '/ok', '1', 1, keeper('old'))\n"
        "c:onPostBinary(URL .. '/ok', '2', 1, keeper('new'))\n");
    got = results(2);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"new|200|got:1", "new|200|got:2"}));
}

TEST_F(GameHttpClientTest, ArgumentErrorsNameTheFunction) {
    // Globals, because each case runs as a chunk of its own and could not see locals from this
    // one.
    run("c = GameHttpClient:httpClient()\nf = function() end\n");
    EXPECT_EQ(eval("tolua.type(c)"), "GameHttpClient");
    struct Case {
        const char* code;
        const char* error;
    };
    // Covers a missing self, a missing or surplus argument, and a wrong type in each position
    // after the URL. A nil self gets past the argument check and fails with a different message.
    const std::vector<Case> cases = {
        {"GameHttpClient.httpClient()", "#ferror in function 'httpClient'."},
        {"GameHttpClient:httpClient(1)", "#ferror in function 'httpClient'."},
        {"c:onPostBinary(URL, 'b', 1)", "#ferror in function 'onPostBinary'."},
        {"c:onPostBinary(URL, {}, 1, f)", "#ferror in function 'onPostBinary'."},
        {"c:onPostBinary(URL, 'b', 'n', f)", "#ferror in function 'onPostBinary'."},
        {"c:onPostBinary(URL, 'b', 1, nil)", "#ferror in function 'onPostBinary'."},
        {"c:onPostBinary(URL, 'b', 1, f, 1)", "#ferror in function 'onPostBinary'."},
        {"GameHttpClient.onPostBinary(nil, URL, 'b', 1, f)",
         "invalid 'self' in function 'onPostBinary'"},
    };
    for (const Case& k : cases) EXPECT_EQ(errorOf(k.code), k.error) << k.code;
    // The errors must be raised before anything is sent.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(GameHttpClientTest, BodyOverItsCapReachesTheHandlerAsAFailure) {
    // A chunked body that never ends: cut off at the engine client's cap.
    rc::test::LoopbackServer endless;
    endless.http().Post("/endless", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [](std::size_t, httplib::DataSink& sink) {
                                             static const std::string block(65536, 'x');
                                             // Passing on the result of write ends the stream once
                                             // the client has hung up; until then the provider is
                                             // called again and again. At 65536 bytes a block, the
                                             // 16th is the first to pass the cap of 1000000 (15
                                             // make 983040).
                                             return sink.write(block.data(), block.size());
                                         });
    });
    ASSERT_TRUE(endless.start());
    // Set before the post, so that the cap applies to this request.
    rc::overrideSetting("http_max_body_bytes", "1000000");
    setGlobal("ENDLESS", endless.url("/endless"));
    rc::test::LogCapture log;
    run("GameHttpClient:httpClient():onPostBinary(ENDLESS, 'x', 1, keeper('capped'))");
    std::vector<std::string> got = results(1);
    ASSERT_EQ(got.size(), 1u);
    // Status -1 and the first byte of the error text, as any failure.
    EXPECT_EQ(got[0], "capped|-1|b");
    // The handler sees only the "b" of this message, so the full text is checked in the log.
    EXPECT_TRUE(log.contains("error buffer: body over 1000000 bytes")) << log.dump();
    rc::resetSettings();
    endless.stop();
}

}  // namespace
}  // namespace rc::test
