// The shared fixtures themselves: the loopback servers answer real clients
// (HTTPS verified against the test CA), the log capture sees engine lines,
// the frame runner runs tasks posted from other threads, and temporary
// folders go with everything in them.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/engine/log/Log.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "tests/helpers/FrameRunner.h"
#include "tests/helpers/LogCapture.h"
#include "tests/helpers/LoopbackServer.h"
#include "tests/helpers/TempDir.h"

namespace rc::test {
namespace {

using rc::test::LoopbackServer;

// What one request came to. status stays 0 when no HTTP response arrived, so a failed connection
// differs from an error answer by the server.
struct Fetched {
    CURLcode code = CURLE_FAILED_INIT;
    long status = 0;
    std::string body;
};

// libcurl may hand over a body in several pieces, so they are appended. An answer other than the
// number of bytes offered would make it abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One request with libcurl; a non-empty caFile is the only trusted CA.
Fetched fetch(const std::string& url, const std::string& caFile = "",
              const std::string& postBody = "") {
    Fetched f;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f.body);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // "*" turns proxies off for every host; otherwise proxy variables in the environment could
    // divert the loopback requests.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (!caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
        // Drops the default folder of CA certificates as well; with it, a certificate could still
        // verify against a CA outside caFile.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    // Setting the fields turns the request into a POST, so an empty postBody means GET. libcurl
    // keeps the pointer without copying, which works because postBody outlives the transfer. It
    // measures the text as a C string, so a body must not contain a NUL.
    if (!postBody.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody.c_str());
    f.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &f.status);
    curl_easy_cleanup(curl);
    return f;
}

// "/missing" is left without a route on purpose: the 404 check depends on it.
void addRoutes(LoopbackServer& server) {
    server.http().Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("hello " + req.get_param_value("who"), "text/plain");
    });
    server.http().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.body, "application/octet-stream");
    });
}

TEST(LoopbackServer, ServesHttpAndLogsEachRequest) {
    LoopbackServer server;
    addRoutes(server);
    ASSERT_TRUE(server.start());
    EXPECT_GT(server.port(), 0);
    EXPECT_EQ(server.url("/x"), "http://127.0.0.1:" + std::to_string(server.port()) + "/x");

    Fetched hello = fetch(server.url("/hello?who=reel"));
    EXPECT_EQ(hello.code, CURLE_OK);
    EXPECT_EQ(hello.status, 200);
    EXPECT_EQ(hello.body, "hello reel");
    Fetched echo = fetch(server.url("/echo"), "", "a=1&b=two");
    EXPECT_EQ(echo.body, "a=1&b=two");
    EXPECT_EQ(fetch(server.url("/missing")).status, 404);

    // Reading the log straight after the last answer would depend on the server having recorded it
    // by then, so the test waits for three entries, at most 5 seconds.
    ASSERT_TRUE(server.waitForRequests(3, 5.0));
    auto log = server.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].method, "GET");
    // path leaves the query out, target keeps it as it was sent.
    EXPECT_EQ(log[0].path, "/hello");
    EXPECT_EQ(log[0].target, "/hello?who=reel");
    EXPECT_EQ(log[0].param("who"), "reel");
    EXPECT_EQ(log[0].status, 200);
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].body, "a=1&b=two");
    EXPECT_EQ(log[1].param("b"), "two");  // form parameters are decoded too
    // This is the type libcurl sends by default with CURLOPT_POSTFIELDS; fetch sets no header
    // itself.
    EXPECT_EQ(log[1].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(log[2].status, 404);

    // Stopped, nothing answers; started again, it serves on a new port.
    std::string oldUrl = server.url("/hello");
    server.stop();
    EXPECT_EQ(fetch(oldUrl).code, CURLE_COULDNT_CONNECT);
    ASSERT_TRUE(server.start());
    // The routes were added before the first start and have to survive the stop.
    EXPECT_EQ(fetch(server.url("/hello?who=again")).body, "hello again");
}

TEST(LoopbackServer, ServesHttpsThatVerifiesAgainstTheTestCa) {
    LoopbackServer server(LoopbackServer::Https);
    addRoutes(server);
    ASSERT_TRUE(server.start());
    ASSERT_FALSE(server.caFile().empty());
    EXPECT_EQ(server.url("/"), "https://127.0.0.1:" + std::to_string(server.port()) + "/");

    // Verified by IP address and by host name.
    Fetched byIp = fetch(server.url("/hello?who=tls"), server.caFile());
    EXPECT_EQ(byIp.code, CURLE_OK) << curl_easy_strerror(byIp.code);
    EXPECT_EQ(byIp.body, "hello tls");
    Fetched byName = fetch("https://localhost:" + std::to_string(server.port()) + "/hello?who=name",
                           server.caFile());
    EXPECT_EQ(byName.code, CURLE_OK) << curl_easy_strerror(byName.code);

    // The system's CAs do not know the test CA, and plain HTTP gets no answer.
    EXPECT_EQ(fetch(server.url("/hello")).code, CURLE_PEER_FAILED_VERIFICATION);
    // Only the status is checked, because the request may end as a connection error with status 0
    // or as an error response.
    EXPECT_NE(fetch("http://" + server.hostAndPort() + "/hello").status, 200);
}

TEST(LoopbackServer, TwoHttpsServersHaveTheirOwnCa) {
    LoopbackServer a(LoopbackServer::Https), b(LoopbackServer::Https);
    addRoutes(a);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    EXPECT_NE(a.caFile(), b.caFile());
    // Were the CA shared, this request would verify. Server b serves no request here; it only
    // provides the other CA file.
    EXPECT_EQ(fetch(a.url("/hello"), b.caFile()).code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST(LogCapture, SeesEngineLinesFromAnyThread) {
    rc::test::LogCapture log;
    rc::log("capture %d", 1);
    // Joined before the checks, so the worker's line is logged by then and stands second.
    std::thread([] { rc::log("from a worker: %s", "two"); }).join();
    EXPECT_TRUE(log.contains("capture 1"));
    EXPECT_TRUE(log.contains("worker: two"));
    // The worker's line does not contain "capture", so the count is 1 although there are two
    // entries.
    EXPECT_EQ(log.count("capture"), 1u);
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].tag, "reelcore");
    log.clear();
    EXPECT_TRUE(log.lines().empty());
}

TEST(FrameRunner, RunsFramesUntilATaskPostedFromAWorkerHasRun) {
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    std::thread worker([&] {
        rc::Scheduler::shared().performInMainThread([&] {
            // Stored before the atomic flag, so that whoever reads ran as true also sees this
            // value, even if the task had run on another thread.
            ranOn = std::this_thread::get_id();
            ran = true;
        });
    });
    EXPECT_TRUE(rc::test::runFramesUntil([&] { return ran.load(); }, 10.0));
    worker.join();
    // The worker only posts the task; the thread that drives the frames, this one, has to run it.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // A condition that stays false ends the run with false once the 0.05 seconds are over.
    EXPECT_FALSE(rc::test::runFramesUntil([] { return false; }, 0.05));
}

TEST(TempDir, GoesWithEverythingInIt) {
    std::string path;
    {
        rc::test::TempDir dir("rc-helpers");
        path = dir.path();
        EXPECT_EQ(path.back(), '/');
        // The path ends with "/", so parent_path() only strips that: "/tmp/rc-helpers-abc123/"
        // gives the file name "rc-helpers-abc123". rfind at position 0 tests for a prefix.
        EXPECT_EQ(
            std::filesystem::path(path).parent_path().filename().string().rfind("rc-helpers-", 0),
            0u);
        rc::test::writeFile(dir.file("a/b/c.txt"), "deep");
        EXPECT_EQ(rc::test::readFile(dir.file("a/b/c.txt")), "deep");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TempDir, AForkedChildLeavesItsParentsFolderAlone) {
    // On the heap, so that the child can run the destructor itself and then leave through _exit
    // without unwinding the test.
    auto* dir = new rc::test::TempDir("rc-helpers");
    const std::string path = dir->path();
    const pid_t child = fork();
    if (child == 0) {
        // The child's copy still holds the parent's process id as owner, which differs from
        // getpid() here, so the folder stays.
        delete dir;
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(std::filesystem::exists(path));
    delete dir;
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TempDir, TheProcessFolderIsMadeOnceAndGoesAtExit) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The child leaves through std::exit, which flushes its copy of the stdio buffers; output
    // still waiting at the fork would appear twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // A process of its own, so that its exit is the one that removes it.
        const rc::test::TempDir& first = rc::test::processTempDir("rc-helpers-process");
        // The second call's tag is ignored: the same object comes back. This needs a parent that
        // has not called processTempDir before the fork, or the child would inherit the parent's
        // folder and the name check below would fail.
        const bool once = &first == &rc::test::processTempDir("other");
        const bool there = std::filesystem::is_directory(first.path());
        const std::string line = (once && there ? "ok " : "bad ") + first.path();
        if (write(out[1], line.data(), line.size()) < 0) _exit(2);
        // Runs the destructors of static objects, which removes the folder; _exit would leave it
        // behind.
        std::exit(0);
    }
    // While the parent holds its own write end open, read never reports the end of the data and
    // the loop below would hang.
    close(out[1]);
    std::string line;
    char buffer[512];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) line.append(buffer, std::size_t(n));
    close(out[0]);
    int status = 0;
    // The child has to be gone before the folder is looked for, since removal happens during its
    // exit.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(line.rfind("ok ", 0), 0u) << line;
    EXPECT_NE(line.find("rc-helpers-process-"), std::string::npos) << line;
    // Three characters, "ok ", come before the path.
    EXPECT_FALSE(std::filesystem::exists(line.substr(3))) << line;
}

}  // namespace
}  // namespace rc::test
