// The request engine against real loopback servers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/settings/rc_settings.h"
#include "tests/sdk/SdkTestSupport.h"
#include "zok_libs/zok_core/source/zokcore.h"
#include "zok_libs/zok_core/source/zokcore_testing.h"

namespace rc::test {
namespace {

using rc::test::LoopbackServer;

// What reached the response function and the hook, by user pointer.
struct Deliveries {
    // Guards both lists against the engine's callbacks. The tests read the lists without it once
    // waitFor has seen the expected deliveries or zok_restore has stopped the engine.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<void*, std::string>> bodies;
    std::vector<void*> failures;

    // Both counts are minimums, so an extra delivery does not fail the wait. A test that expects
    // exactly one stops the engine afterwards and then checks the sizes. Returns false when the
    // seconds run out first.
    bool waitFor(size_t bodyCount, size_t failureCount, double seconds = 20) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return bodies.size() >= bodyCount && failures.size() >= failureCount;
        });
    }
};

// The callbacks are plain functions and can capture nothing, so they reach the running test's
// Deliveries through this pointer, which SetUp sets.
Deliveries* g_deliveries;

// Copies the body by its length, since data is not taken to end in a zero byte, and files it under
// the user pointer given to zok_send. Returning size * count tells the caller that all bytes were
// taken.
size_t record_body(char* data, size_t size, size_t count, void* user) {
    std::lock_guard<std::mutex> lock(g_deliveries->mutex);
    g_deliveries->bodies.emplace_back(user, std::string(data, size * count));
    g_deliveries->changed.notify_all();
    return size * count;
}

// The hook gets only the user pointer, typed as char*. It is stored as void* so that a test can
// compare it with the address it passed to zok_send.
void record_failure(char* user) {
    std::lock_guard<std::mutex> lock(g_deliveries->mutex);
    g_deliveries->failures.push_back(user);
    g_deliveries->changed.notify_all();
}

class RequestEngine : public ::testing::Test {
protected:
    // The engine starts last, when the hook and the routes are in place and the server is
    // listening, so no request can meet a half-built fixture.
    void SetUp() override {
        g_deliveries = &deliveries;
        setErrorHandler(record_failure);
        server.http().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("GET " + req.target, "text/plain");
        });
        server.http().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            // Echoes the content type along with the body, so a test can see that a POST was sent
            // as a form.
            res.set_content("POST " + req.get_header_value("Content-Type") + " " + req.body,
                            "text/plain");
        });
        server.http().Get("/error", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("{\"error\":\"broken\"}", "application/json");
        });
        server.http().Get("/big", [](const httplib::Request&, httplib::Response& res) {
            // 3 MiB, with every 997th byte set from its own index: at i = 997 it is 'a' + 997 % 26
            // = 'j'. A lost, repeated or swapped piece would move these marks and show up in the
            // check.
            std::string body(3 * 1024 * 1024, 'x');
            for (size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('a' + i % 26);
            res.set_content(body, "text/plain");
        });
        // One request per connection: idle keep-alive connections would hold
        // the server's few threads while more connections wait.
        server.http().set_keep_alive_max_count(1);
        server.http().set_tcp_nodelay(true);
        ASSERT_TRUE(server.start());
        ASSERT_EQ(0, zok_init(&options));
    }

    void TearDown() override {
        // The engine must stop before the hook is cleared and the fixture is destroyed, because
        // its callbacks write into deliveries. This ends one start only, so a test that calls
        // zok_restore itself has to start the engine again.
        zok_restore();
        setErrorHandler(nullptr);
        // The timeouts outlive the fixture; without this, the values one test sets would reach the
        // next.
        zok_testing_set_timeouts(0, 0);
    }

    // Only its address matters to these tests: zok_init refuses a null pointer.
    int options = 0;
    Deliveries deliveries;
    LoopbackServer server;
};

// Uses no fixture, so no engine is running here. The refused start must leave it that way, which
// the failing zok_send shows.
TEST(RequestEngineStart, NullOptionsStartNothing) {
    EXPECT_EQ(-1, zok_init(nullptr));
    EXPECT_EQ(-1, zok_send("http://127.0.0.1:1/", "", 0, record_body, nullptr));
}

// Only method 1 sends the parameters as a body, and only method 0 puts them behind a '?'. Method 2
// and the unknown -7 both send a plain GET and drop them.
TEST_F(RequestEngine, MethodsShapeTheRequest) {
    struct Case {
        int method;
        std::string expected;
    } cases[] = {
        {0, "GET /echo?a=1&b=2"},
        {1, "POST application/x-www-form-urlencoded a=1&b=2"},
        {2, "GET /echo"},
        {-7, "GET /echo"},
    };
    for (auto& c : cases) {
        // The address of the case is the user pointer, because the four answers may arrive in any
        // order and have to be matched to their cases.
        ASSERT_EQ(0, zok_send(server.url("/echo").c_str(), "a=1&b=2", c.method, record_body, &c));
    }
    ASSERT_TRUE(deliveries.waitFor(4, 0));
    for (auto& c : cases) {
        auto it = std::find_if(deliveries.bodies.begin(), deliveries.bodies.end(),
                               [&](auto& b) { return b.first == &c; });
        ASSERT_NE(it, deliveries.bodies.end());
        EXPECT_EQ(c.expected, it->second) << "method " << c.method;
    }
}

TEST_F(RequestEngine, GetWithQueryIsCutAt511Characters) {
    std::string url = server.url("/echo");
    std::string params(600, 'q');
    ASSERT_EQ(0, zok_send(url.c_str(), params.c_str(), 0, record_body, nullptr));
    ASSERT_TRUE(deliveries.waitFor(1, 0));
    std::string sent = url + "?" + params;
    // Cuts the whole URL at 511 characters, then removes the scheme, host and port, since the
    // server echoes only the target. With a five-digit port that prefix is 22 characters, so the
    // target has 489: "/echo?" and 483 of the 600 'q's.
    std::string expectedTarget = sent.substr(0, 511).substr(url.size() - strlen("/echo"));
    EXPECT_EQ("GET " + expectedTarget, deliveries.bodies[0].second);
}

// An HTTP error status is still an answer: its body goes to the response function and the failure
// hook stays silent.
TEST_F(RequestEngine, ErrorStatusWithBodyIsDeliveredOnce) {
    ASSERT_EQ(0, zok_send(server.url("/error").c_str(), "", 2, record_body, nullptr));
    ASSERT_TRUE(deliveries.waitFor(1, 0));
    ASSERT_TRUE(server.waitForRequests(1, 5));
    zok_restore();  // waits for the select thread: nothing more can arrive
    // Pairs with the zok_restore in TearDown; the same restart follows in the other tests that
    // stop the engine early.
    ASSERT_EQ(0, zok_init(&options));
    EXPECT_EQ(1u, deliveries.bodies.size());
    EXPECT_EQ("{\"error\":\"broken\"}", deliveries.bodies[0].second);
    EXPECT_TRUE(deliveries.failures.empty());
}

// The response function must get the body in one call, however many pieces it arrived in. A second
// call would add another entry to bodies, which is counted only after the engine has stopped.
TEST_F(RequestEngine, LargeBodyArrivesOnceAndWhole) {
    ASSERT_EQ(0, zok_send(server.url("/big").c_str(), "", 2, record_body, nullptr));
    ASSERT_TRUE(deliveries.waitFor(1, 0));
    zok_restore();
    ASSERT_EQ(0, zok_init(&options));
    ASSERT_EQ(1u, deliveries.bodies.size());
    const std::string& body = deliveries.bodies[0].second;
    ASSERT_EQ(3u * 1024 * 1024, body.size());
    for (size_t i = 0; i < body.size(); i += 997) ASSERT_EQ('a' + i % 26, body[i]) << i;
}

TEST_F(RequestEngine, SilentServerEndsWithTimeoutAndOneHookCall) {
    // Listens, so connections are accepted by the system, but never answers.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays zero, so bind picks a free one and getsockname reads back which.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    ASSERT_EQ(0, listen(listener, 4));
    socklen_t length = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/never";

    StdoutCapture out;
    // The first value shortens the request timeout, so the failure arrives well within waitFor's
    // 20 seconds.
    zok_testing_set_timeouts(300, 0);
    int user = 0;
    ASSERT_EQ(0, zok_send(url.c_str(), "a=1", 1, record_body, &user));
    ASSERT_TRUE(deliveries.waitFor(0, 1));
    zok_restore();
    ASSERT_EQ(0, zok_init(&options));
    // Closed only after the failure is in: closing it earlier could reset the connection and give
    // another error than the timeout.
    close(listener);
    ASSERT_EQ(1u, deliveries.failures.size());
    EXPECT_EQ(&user, deliveries.failures[0]);
    EXPECT_TRUE(deliveries.bodies.empty());
    // 28 is libcurl's CURLE_OPERATION_TIMEDOUT.
    EXPECT_TRUE(out.contains("ERROR! 28\n")) << out.text();
}

// A transport failure keeps its "ERROR! %d" line and adds one that names the
// host (never the path or query) and libcurl's text for the code.
TEST_F(RequestEngine, TransportFailureNamesTheHostAndLibcurlsText) {
    int closed = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding without listening is enough to learn a port number that was free a moment ago.
    ASSERT_EQ(0, bind(closed, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    socklen_t length = sizeof addr;
    getsockname(closed, reinterpret_cast<sockaddr*>(&addr), &length);
    const std::string host = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    close(closed);  // nothing listens there now: connection refused

    StdoutCapture out;
    int user = 0;
    ASSERT_EQ(0, zok_send((host + "/track?secret=1").c_str(), "a=1", 0, record_body, &user));
    ASSERT_TRUE(deliveries.waitFor(0, 1));
    zok_restore();
    ASSERT_EQ(0, zok_init(&options));
    // 7 is libcurl's CURLE_COULDNT_CONNECT.
    EXPECT_TRUE(out.contains("ERROR! 7\n")) << out.text();
    EXPECT_TRUE(out.contains("zok: request to " + host + " failed: Couldn't connect to server\n"))
        << out.text();
    EXPECT_FALSE(out.contains("secret")) << out.text();
}

// Starts are counted. SetUp made the first and this test makes the second, so the first restore
// leaves the engine running and the second ends it, after which zok_send returns -1.
TEST_F(RequestEngine, TwoStartsNeedTwoRestores) {
    ASSERT_EQ(0, zok_init(&options));
    zok_restore();
    ASSERT_EQ(0, zok_send(server.url("/echo").c_str(), "", 2, record_body, nullptr));
    ASSERT_TRUE(deliveries.waitFor(1, 0));
    zok_restore();
    EXPECT_EQ(-1, zok_send(server.url("/echo").c_str(), "", 2, record_body, nullptr));
    // A new start after the last restore runs a new engine.
    ASSERT_EQ(0, zok_init(&options));
    ASSERT_EQ(0, zok_send(server.url("/echo").c_str(), "", 2, record_body, nullptr));
    ASSERT_TRUE(deliveries.waitFor(2, 0));
}

TEST_F(RequestEngine, RestoreWithNothingPendingReturnsPromptly) {
    // The idle wait stays at its 10 seconds: the restore must wake the thread.
    auto start = std::chrono::steady_clock::now();
    zok_restore();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(0, zok_init(&options));
    // Half the idle wait: a thread that was not woken would take up to 10 seconds, while a woken
    // one stays far below the limit even on a slow machine.
    EXPECT_LT(seconds, 5.0);
}

// Global because chain_request cannot capture it. Its address also serves as the second request's
// user pointer.
std::string g_second_url;

// Calls zok_send from inside a response function, so it would hang if the engine held a lock there
// that zok_send needs. The null user marks the first request; the second uses record_body, which
// ends the chain.
size_t chain_request(char* data, size_t size, size_t count, void* user) {
    record_body(data, size, count, user);
    if (user == nullptr) zok_send(g_second_url.c_str(), "", 2, record_body, &g_second_url);
    return size * count;
}

TEST_F(RequestEngine, ResponseFunctionMayStartARequest) {
    g_second_url = server.url("/echo") + "?second";
    ASSERT_EQ(0, zok_send(server.url("/echo").c_str(), "", 2, chain_request, nullptr));
    ASSERT_TRUE(deliveries.waitFor(2, 0));
    // The order is certain here: the second request is sent only after the first body was
    // recorded.
    EXPECT_EQ(&g_second_url, deliveries.bodies[1].first);
}

// Four threads with ten requests each give the 40 bodies. The results of zok_send are not checked
// in the threads, but a refused request would leave the count short and fail the wait.
TEST_F(RequestEngine, ManySendersFromManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; i++)
                zok_send(server.url("/echo").c_str(), "x=1", 1, record_body, nullptr);
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(deliveries.waitFor(40, 0, 60));
}

// After a burst the engine watches for the next request a while before it
// sleeps; a sender that sees it watching writes no wake. Requests sent at
// random moments before, at and after the end of that window must each be
// taken at once: a missed one would sleep until the idle bound (a minute).
TEST_F(RequestEngine, RequestsAroundTheSpinWindowAreNeverMissed) {
    // A destructor resets the setting because a failing ASSERT returns from the test at once.
    struct SettingReset {
        ~SettingReset() { rc_setting_override(ZOK_SETTING_ENGINE_SPIN, nullptr); }
    } reset;
    for (const char* spin : {"300", "0"}) {
        // The setting and the idle bound change while the engine is stopped, and the start below
        // then runs with both.
        zok_restore();
        rc_setting_override(ZOK_SETTING_ENGINE_SPIN, spin);
        // The idle bound is far above the 10 seconds waitFor allows below, so a missed request
        // fails the test instead of being picked up late by the idle wake.
        zok_testing_set_timeouts(0, 60000);
        ASSERT_EQ(0, zok_init(&options));
        // A fixed seed gives the same pauses on each run.
        std::mt19937 random(7);
        // Bodies from the first pass stay in the list, so the second pass counts on from 150.
        size_t before = deliveries.bodies.size();
        for (size_t i = 1; i <= 150; i++) {
            ASSERT_EQ(0, zok_send(server.url("/echo").c_str(), "", 2, record_body, nullptr));
            ASSERT_TRUE(deliveries.waitFor(before + i, 0, 10))
                << "spin " << spin << ": request " << i << " was not taken";
            // Pauses of 0 to 599 microseconds fall on both sides of the 300 window. With the
            // setting at 0, each request has to wake the engine.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 600));
        }
    }
}

}  // namespace
}  // namespace rc::test
