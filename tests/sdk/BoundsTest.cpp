// The request engine and the SDK's readers of outside bytes against hostile
// peers and files: bodies over their cap, a trickle, deep JSON, files over
// their cap; and connections kept and shared per host.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/settings/rc_settings.h"
#include "tests/helpers/MemoryFigures.h"
#include "tests/helpers/TempDir.h"
#include "tests/helpers/TestClock.h"
#include "tests/sdk/RawHttpServer.h"
#include "tests/sdk/SdkTestSupport.h"
#include "zok_libs/zok_core/source/zok_settings.h"
#include "zok_libs/zok_core/source/zok_support.h"
#include "zok_libs/zok_core/source/zokcore.h"
#include "zok_libs/zoka/source/ZOKA_internal.h"

namespace rc::test {
namespace {

using rc::test::TempDir;

// Gathers what the engine's callbacks report so that the test's thread can wait for it. The mutex
// guards bodies and failures, and both callbacks change them under it before they notify.
struct Outcomes {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> bodies;
    int failures = 0;

    // Returns true once both counts have been reached and false when the time runs out first. The
    // counts are totals for the whole test and are never reset, so a later wait has to include
    // earlier results. Reaching a count is enough and a surplus passes too, so exact numbers need
    // a check of their own.
    bool waitFor(size_t bodyCount, int failureCount, double seconds = 20) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return bodies.size() >= bodyCount && failures >= failureCount;
        });
    }
};

// onFailure gets no user pointer, so both callbacks reach the fixture's record through this
// global. SetUp points it at a member of the current fixture, so no callback may run after that
// fixture is gone.
Outcomes* g_outcomes;

// Adds one entry for each call, so the waits for a number of bodies count answers only as long as
// an answer arrives in a single call.
size_t onBody(char* data, size_t size, size_t count, void*) {
    std::lock_guard<std::mutex> lock(g_outcomes->mutex);
    g_outcomes->bodies.emplace_back(data, size * count);
    g_outcomes->changed.notify_all();
    return size * count;
}

void onFailure(char*) {
    std::lock_guard<std::mutex> lock(g_outcomes->mutex);
    g_outcomes->failures++;
    g_outcomes->changed.notify_all();
}

// On Linux ru_maxrss is in kB and is a high-water mark that never falls. The difference of two
// readings therefore shows only growth beyond the earlier peak, not memory used below it.
long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class EngineBounds : public ::testing::Test {
protected:
    // The record and the handler are in place before zok_init, so a failure reported right from
    // the start finds them. A fatal failure here skips the test's body, but TearDown still runs.
    void SetUp() override {
        g_outcomes = &outcomes;
        setErrorHandler(onFailure);
        ASSERT_EQ(0, zok_init(&options));
    }
    // Resets the limits for every test of the fixture, which also covers a test that an ASSERT
    // ended early; otherwise its small caps would carry over into the next one.
    void TearDown() override {
        zok_restore();
        setErrorHandler(nullptr);
        for (const char* key :
             {ZOK_SETTING_MAX_BODY, ZOK_SETTING_LOW_SPEED_BYTES, ZOK_SETTING_LOW_SPEED_SECONDS})
            rc_setting_override(key, nullptr);
    }
    int options = 0;
    Outcomes outcomes;
};

TEST_F(EngineBounds, ConsecutiveRequestsToOneHostReuseOneConnection) {
    RawHttpServer server([](int fd, const std::string&) {
        return RawHttpServer::writeAll(fd, RawHttpServer::answer("{}"));
    });
    for (size_t i = 1; i <= 10; i++) {
        // The third argument alternates between 0 and 1, so both kinds of request have to share
        // the connection. Waiting for each body before the next send keeps the requests from
        // overlapping, which is what makes one connection enough.
        ASSERT_EQ(0, zok_send(server.url("/one").c_str(), "a=1", i % 2 ? 0 : 1, onBody, nullptr));
        ASSERT_TRUE(outcomes.waitFor(i, 0));
    }
    EXPECT_EQ(10, server.requests());
    EXPECT_EQ(1, server.connections());
}

TEST_F(EngineBounds, RequestsQueuedAtOnceShareTheHostsConnections) {
    RawHttpServer server([](int fd, const std::string&) {
        // The short delay makes the queued requests overlap; with instant answers a few
        // connections could do the work without the limit being tried.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return RawHttpServer::writeAll(fd, RawHttpServer::answer("{}"));
    });
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(0, zok_send(server.url("/many").c_str(), "", 2, onBody, nullptr));
    ASSERT_TRUE(outcomes.waitFor(40, 0));
    EXPECT_EQ(40, server.requests());
    // Only an upper bound, because how many connections are opened depends on timing.
    EXPECT_LE(server.connections(), ZOK_DEFAULT_HOST_CONNECTIONS);
}

// A host that answers slowly (a collector far from the phone) gets more
// connections while requests wait for it, up to sdk_host_connections_max, so
// a backlog drains at the host's speed; once nothing has waited for a second
// (injectable clock) the pool and the connections kept go back to
// sdk_host_connections as requests finish.
TEST_F(EngineBounds, PoolGrowsForASlowHostWhileRequestsWaitAndShrinksWhenIdle) {
    rc::test::TestClock clock;  // read by the pool's idle time only
    // busy is the number of requests being handled right now and mostBusy the highest value it has
    // reached; the connection threads update both at once.
    std::atomic<int> busy{0}, mostBusy{0};
    RawHttpServer server([&](int fd, const std::string&) {
        int now = ++busy;
        // A failed exchange loads the current value into seen, so the loop goes on only while now
        // is still higher. With now 5 and seen 3, another thread storing 6 makes seen 6 and ends
        // the loop; without the retry a higher value could be lost.
        for (int seen = mostBusy.load(); now > seen;)
            if (mostBusy.compare_exchange_weak(seen, now)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Counted down before the answer goes out, since the client may send its next request as
        // soon as it has the answer. Counting down later could show more requests at once than
        // there were.
        busy--;
        return RawHttpServer::writeAll(fd, RawHttpServer::answer("{}"));
    });
    const std::string url = server.url("/slow");
    // The first answers show that the host is slow.
    for (int i = 0; i < 4; i++) ASSERT_EQ(0, zok_send(url.c_str(), "", 2, onBody, nullptr));
    ASSERT_TRUE(outcomes.waitFor(4, 0));
    EXPECT_EQ(ZOK_DEFAULT_HOST_CONNECTIONS, mostBusy.load());
    for (int i = 0; i < 64; i++) ASSERT_EQ(0, zok_send(url.c_str(), "", 2, onBody, nullptr));
    // 68 is the 4 bodies from the first round plus these 64.
    ASSERT_TRUE(outcomes.waitFor(68, 0));
    EXPECT_EQ(ZOK_DEFAULT_HOST_CONNECTIONS_MAX, mostBusy.load()) << "requests at the host at once";
    EXPECT_EQ(ZOK_DEFAULT_HOST_CONNECTIONS_MAX, server.connections());

    clock.advance(2);
    // The pool shrinks as requests finish, so moving the clock is not enough by itself. These
    // requests run one at a time and give it finished requests to act on while nothing else waits.
    for (size_t i = 1; i <= 16; i++) {
        ASSERT_EQ(0, zok_send(url.c_str(), "", 2, onBody, nullptr));
        ASSERT_TRUE(outcomes.waitFor(68 + i, 0));
    }
    // The server's count falls only after a connection's thread has noticed the close, so it is
    // polled for up to 5 seconds instead of being read once.
    EXPECT_TRUE(waitUntil(
        [&] { return server.openConnections() <= ZOK_DEFAULT_HOST_CONNECTIONS; }, 5))
        << server.openConnections() << " connections still open";
    // connections() counts every accept and never falls, so an unchanged total means that the
    // sixteen requests opened no new connection.
    EXPECT_EQ(ZOK_DEFAULT_HOST_CONNECTIONS_MAX, server.connections())
        << "requests one after another reuse the connections kept";
}

TEST_F(EngineBounds, BodyOverItsCapEndsAsAnOrdinaryFailure) {
    // The cap is 1 MiB; the first case announces 2097152 bytes, twice that, and the second never
    // announces a length, so there the cap can only be noticed while the body is arriving.
    rc_setting_override(ZOK_SETTING_MAX_BODY, "1048576");
    struct Case {
        const char* name;
        RawHttpServer::Answer answer;
    } cases[] = {
        {"announced length over the cap",
         [](int fd, const std::string&) {
             std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2097152\r\n\r\n";
             return RawHttpServer::writeAll(fd, head) &&
                    RawHttpServer::writeAll(fd, std::string(2097152, 'x'));
         }},
        {"chunked body without end",
         [](int fd, const std::string&) {
             if (!RawHttpServer::writeAll(fd,
                                          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"))
                 return false;
             // A chunk's size is written in hex: 10000 is 65536 bytes. Sixteen chunks make exactly
             // 1048576 bytes, the cap, and the seventeenth goes over it.
             std::string chunk = "10000\r\n" + std::string(0x10000, 'y') + "\r\n";
             // Ends only when a write fails, either because the client closed the connection or
             // because the server's destructor shut it down after a failed wait.
             while (RawHttpServer::writeAll(fd, chunk)) {
             }
             return false;
         }},
    };
    const rc::test::MemoryAllowance allowance = rc::test::memoryAllowance(32 * 1024);
    // The server runs in this process as well, so the 2 MiB string of the first case counts
    // towards the growth measured here.
    long before = peakRssKb();
    int failures = 0;
    for (const Case& c : cases) {
        RawHttpServer server(c.answer);
        ASSERT_EQ(0, zok_send(server.url("/big").c_str(), "", 0, onBody, nullptr));
        // The record is shared by both cases, so the expected number of failures rises with each
        // one. No part of a cut body may have reached onBody.
        ASSERT_TRUE(outcomes.waitFor(0, ++failures)) << c.name;
        EXPECT_TRUE(outcomes.bodies.empty()) << c.name;
    }
    std::printf("endless bodies: peak RSS grew by %ld kB, %s\n", peakRssKb() - before,
                allowance.note().c_str());
    EXPECT_LT(peakRssKb() - before, allowance.kb)
        << "kB more at peak than before the endless body, " << allowance.note();
}

TEST_F(EngineBounds, TrickleEndsLikeAStall) {
    rc_setting_override(ZOK_SETTING_LOW_SPEED_BYTES, "1000");
    rc_setting_override(ZOK_SETTING_LOW_SPEED_SECONDS, "1");
    RawHttpServer server([&](int fd, const std::string&) {
        if (!RawHttpServer::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"))
            return false;
        // One byte every 50 ms is about 20 bytes a second, far below the 1000 set above, and the
        // whole body would take some 5000 seconds. Checking stopping() lets the thread end with
        // the server even if the client never hangs up.
        while (!server.stopping() && RawHttpServer::writeAll(fd, "z"))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return false;
    });
    // Has to start before the request is sent, because the line checked at the end is printed when
    // the request fails.
    StdoutCapture out;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, zok_send(server.url("/slow").c_str(), "", 0, onBody, nullptr));
    ASSERT_TRUE(outcomes.waitFor(0, 1));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0) << "ended by the low-speed limit, not the total time";
    EXPECT_TRUE(out.contains("ERROR! 28\n")) << out.text();
}

TEST(BoundedJson, NestingAndSizeLimits) {
    auto nested = [](int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
    // The pairs sit on both sides of a limit: the greatest depth allowed and one more, and a text
    // of 7 bytes under a cap of 7 and of 6. The text with an escaped quote catches a depth count
    // that takes \" for the end of the string and then counts the 200 braces after it.
    struct Case {
        std::string text;
        size_t maxBytes;
        bool parses;
    } cases[] = {
        {nested(ZOK_DEFAULT_JSON_MAX_DEPTH), 1 << 20, true},
        {nested(ZOK_DEFAULT_JSON_MAX_DEPTH + 1), 1 << 20, false},
        {nested(5000), 1 << 20, false},
        {"{\"a\":\"" + std::string(200, '[') + "\"}", 1 << 20,
         true},  // brackets inside a text do not count
        {"{\"a\":\"\\\"" + std::string(200, '{') + "\"}", 1 << 20, true},
        {"{\"a\":1}", 6, false},
        {"{\"a\":1}", 7, true},
        {"{\"a\":", 1 << 20, false},
    };
    for (const Case& c : cases) {
        cJSON* tree = zok_json_parse(c.text.data(), c.text.size(), c.maxBytes);
        EXPECT_EQ(c.parses, tree != nullptr) << c.text.substr(0, 40);
        // cJSON_Delete accepts null, so the refused cases need no branch.
        cJSON_Delete(tree);
    }
}

TEST(BoundedFiles, DeepSettingsFileIsDamagedAndKept) {
    TempDir dir;
    zok_setWritablePath(dir.path().c_str());
    std::string deep = "{\"uuid\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
    writeFile(dir.file(ZOK_SETTINGS_FILE), deep);
    // A refused file must stay byte for byte as it was, so a failed init may not write fresh
    // settings over it.
    EXPECT_EQ(-1, zok_settings_init());
    EXPECT_EQ(deep, readFile(dir.file(ZOK_SETTINGS_FILE)));
}

// The two refusals differ: a file over the cap is renamed with .damaged added, while one that is
// small enough but nested too deep stays under its own name. Both give null.
TEST(BoundedFiles, RetryFilesOverTheCapOrTooDeepAreRefused) {
    TempDir dir;
    const std::string good = "{\"event\":\"e\",\"properties\":{\"event_id\":\"x_1\"}}";
    rc_setting_override(ZOK_SETTING_RETRY_FILE_MAX, "4096");
    std::string big = "{\"event\":\"e\",\"properties\":{\"event_id\":\"x_1\",\"pad\":\"" +
                      std::string(5000, 'p') + "\"}}";
    std::string deep =
        "{\"event\":\"e\",\"properties\":{\"event_id\":\"x_1\",\"d\":" + std::string(100, '[') +
        std::string(100, ']') + "}}";
    writeFile(dir.file("ZOK_Retry_E1"), good);
    writeFile(dir.file("ZOK_Retry_E2"), big);
    writeFile(dir.file("ZOK_Retry_E3"), deep);

    cJSON* event = zoka_read_retry_file(dir.file("ZOK_Retry_E1").c_str());
    EXPECT_NE(nullptr, event);
    cJSON_Delete(event);
    EXPECT_EQ(nullptr, zoka_read_retry_file(dir.file("ZOK_Retry_E2").c_str()));
    EXPECT_FALSE(fileExists(dir.file("ZOK_Retry_E2"))) << "moved aside";
    EXPECT_EQ(big, readFile(dir.file("ZOK_Retry_E2.damaged")));
    EXPECT_EQ(nullptr, zoka_read_retry_file(dir.file("ZOK_Retry_E3").c_str()));
    EXPECT_EQ(deep, readFile(dir.file("ZOK_Retry_E3"))) << "a damaged copy stays";
    // There is no fixture to reset the cap. The checks above are EXPECTs, which do not end the
    // test, so this line is reached even when one fails.
    rc_setting_override(ZOK_SETTING_RETRY_FILE_MAX, nullptr);
}

TEST(Identifiers, RandomVersion4InTheUsualTextForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; i++) {
        char text[ZOK_UUID_SIZE];
        ASSERT_EQ(0, zok_uuid4(text));
        std::string id = text;
        ASSERT_EQ(36u, id.size());
        for (size_t at : {8u, 13u, 18u, 23u}) ASSERT_EQ('-', id[at]) << id;
        for (size_t k = 0; k < id.size(); k++) {
            if (k == 8 || k == 13 || k == 18 || k == 23) continue;
            ASSERT_TRUE(std::isxdigit(id[k]) && !std::isupper(id[k])) << id;
        }
        // Character 14 is the version digit. Character 19 starts with the variant bits 10, which
        // leaves only 8, 9, a or b.
        ASSERT_EQ('4', id[14]) << id;
        ASSERT_NE(std::string::npos, std::string("89ab").find(id[19])) << id;
        seen.insert(id);
    }
    EXPECT_EQ(2000u, seen.size());
}

TEST(LogText, TheTokenLineIsCutAsACopyWithoutItWouldPrint) {
    // The token stands between other members, last, alone, as a number and not at all. In the
    // fourth event a nested member of the same name must stay, and the token's own text holds a
    // comma and an escaped line break that a plain search for the line's end could trip over.
    const char* events[] = {
        "{\"event\":\"a\",\"properties\":{\"ZA0ver\":\"1.3.0\",\"ZA0token\":\"t\",\"uid\":\"\"}}",
        "{\"event\":\"a\",\"properties\":{\"x\":1,\"ZA0token\":\"t\"}}",
        "{\"event\":\"a\",\"properties\":{\"ZA0token\":\"t\"}}",
        "{\"event\":\"a\",\"properties\":{\"n\":{\"ZA0token\":\"inner\"},\"ZA0token\":\"t,\\n\","
        "\"m\":[1,{\"k\":2}]}}",
        "{\"event\":\"a\",\"properties\":{\"ZA0token\":5}}",
        "{\"event\":\"a\",\"properties\":{\"uid\":\"\"}}",
    };
    for (const char* json : events) {
        cJSON* event = cJSON_Parse(json);
        ASSERT_NE(nullptr, event) << json;
        char* text = cJSON_Print(event);
        char* cut = zoka_log_text(event, text);
        // A deep copy, so deleting the token leaves event as it was. The deletion reaches only
        // direct members of properties and so keeps the nested one.
        cJSON* copy = cJSON_Duplicate(event, 1);
        cJSON_DeleteItemFromObjectCaseSensitive(
            cJSON_GetObjectItemCaseSensitive(copy, "properties"), "ZA0token");
        char* printed = cJSON_Print(copy);
        EXPECT_STREQ(printed, cut) << json;
        cJSON_free(printed);
        cJSON_Delete(copy);
        // The cut text belongs to the caller and is released with free, unlike the texts printed
        // by cJSON, which go back through cJSON_free.
        free(cut);
        cJSON_free(text);
        cJSON_Delete(event);
    }
}

}  // namespace
}  // namespace rc::test
