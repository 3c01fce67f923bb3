#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/net/HttpClient.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "platform/engine/settings/Settings.h"
#include "tests/helpers/ContentCoding.h"
#include "tests/helpers/LoopbackPort.h"
#include "tests/helpers/LoopbackServer.h"

namespace rc::test {
namespace {

// Builds the same text on each call, so the /coded handler and the test can compare without
// sharing a buffer. The 2000 lines come to 50,890 bytes: 22 fixed characters a line plus 6,890
// digits.
std::string codedText() {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of a coded body\n";
    return text;
}

// Runs frames (tasks and updates, then the end-of-frame drain) until `done`
// holds or `seconds` of real time pass.
bool runFramesUntil(const std::function<bool()>& done, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the deadline, so one that already holds returns true without
    // running a frame, and one met by the last frame still counts after time is up.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The 1/60 is only the step handed to updates. Real time moves by the 1 ms sleep below, so
        // frames here run faster than the step suggests.
        rc::Scheduler::shared().runFrame(1.0f / 60);
        // Drained before `done` is tested again, so reference counts read after a successful wait
        // no longer include what the last frame autoreleased.
        rc::AutoreleasePool::current().drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A response target that counts its destruction.
class Receiver : public rc::Object {
public:
    explicit Receiver(int* destroyed) : destroyed_(destroyed) {}
    // The counter belongs to the creator and has to outlive the receiver, since it is written in
    // the destructor.
    ~Receiver() override { ++*destroyed_; }

    // Copies each value out of the response, so the checks can run later without keeping the
    // response alive.
    void onHttpRequestCompleted(rc::HttpClient* client, rc::HttpResponse* response) {
        ++calls;
        thread = std::this_thread::get_id();
        this->client = client;
        tag = response->request()->tag();
        succeeded = response->succeeded();
        status = response->statusCode();
        // Copied by iterator range, which keeps zero bytes that a C string copy would stop at.
        body.assign(response->body().begin(), response->body().end());
        error = response->errorText();
    }

    // These fields have no lock. Tests read them on the thread that runs the frames, and the first
    // test checks that the callback runs there too.
    int calls = 0;
    std::thread::id thread;
    rc::HttpClient* client = nullptr;
    std::string tag, body, error;
    bool succeeded = false;
    int status = 0;

private:
    int* destroyed_;
};

// Gives each test its own server, port and counters; gtest builds a new fixture object per test,
// so hangReleased starts out false again.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
            // The length is passed explicitly because the body has a zero byte: "bin", 0, "ary"
            // and 0xff make 8 bytes, where a plain literal would end after 3.
            res.set_content(std::string("bin\0ary\xff", 8), "application/octet-stream");
        });
        server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such file", "text/plain");
        });
        server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/ok");
        });
        server.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/passwd");
        });
        server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.body, "application/octet-stream");
        });
        server.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(hangMutex);
            // Blocks this server thread, so the client has an open connection but no answer. The
            // predicate lets a handler that arrives after TearDown's notify pass straight through.
            hangCv.wait(lock, [this] { return hangReleased; });
            res.set_content("late", "text/plain");
        });
        // A server that codes the body whatever the client asked for; the
        // query names the coding.
        server.Get("/coded", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // Written on a server thread and read by the test, hence the lock. The inner scope
                // frees it before the body is built.
                std::lock_guard<std::mutex> lock(hangMutex);
                askedEncoding = req.get_header_value("Accept-Encoding");
            }
            const std::string as = req.get_param_value("as");
            std::string body = codedText();
            // For identity, compress and xz no branch below applies, so the plain text goes out
            // under that label.
            std::string coding = as;
            if (as == "gzip" || as == "x-gzip") body = rc::test::gzipped(body);
            if (as == "deflate") body = rc::test::zlibCoded(body, 15);
            // In zlib's convention negative window bits mean raw deflate data without the zlib
            // header and checksum. Both this form and the one above are labelled "deflate", so the
            // client has to tell them apart from the data.
            if (as == "raw-deflate") body = rc::test::zlibCoded(body, -15), coding = "deflate";
            // Coded twice, deflate first and gzip around it. Content-Encoding lists codings in the
            // order applied, so the client must undo gzip before deflate.
            if (as == "deflate, gzip") body = rc::test::gzipped(rc::test::zlibCoded(body, 15));
            if (as == "broken-gzip") body = "not gzip at all", coding = "gzip";
            res.set_header("Content-Encoding", coding);
            res.set_content(body, "text/plain");
        });
        // One request per connection: a kept-alive connection of the shared
        // client would hold server.stop() until the keep-alive timeout.
        server.set_keep_alive_max_count(1);
        // Bound on this thread, so port is set before a test calls url(); the server thread then
        // only serves the bound socket.
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        serverThread = std::thread([this] { server.listen_after_bind(); });
    }
    // The order matters: handlers waiting in /hang must be released first, because the server
    // thread does not finish while one of its handlers is still blocked, and join() would wait
    // with it.
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(hangMutex);
            hangReleased = true;
        }
        hangCv.notify_all();
        server.stop();
        serverThread.join();
        // The condition never holds, so this runs frames for about 50 ms and the false result is
        // ignored.
        runFramesUntil([] { return false; }, 0.05);  // leftovers of a failed test
    }
    std::string url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // Sends a request whose only reference afterwards is the client's.
    rc::Retained<Receiver> send(rc::HttpClient& client, rc::HttpRequest::Method method,
                                const std::string& u, const std::string& body = "") {
        auto* receiver = new Receiver(&destroyed);
        // The receiver's count goes from 1 for `new` to 2 with `held`, to 3 with the request's
        // hold, and back to 2 at the release below. Once the request lets go, 1 is left, which is
        // the value the tests look for.
        rc::Retained<Receiver> held(receiver);
        auto* request = new rc::HttpRequest();
        request->setMethod(method);
        request->setUrl(u);
        request->setBody(body.data(), body.size());
        request->setTag("tag " + u);
        // The lambda captures a raw pointer, which adds no reference; the receiver stays valid for
        // the call because it is also passed as the target, which the request holds.
        request->setResponseCallback(receiver, [receiver](rc::HttpClient* c, rc::HttpResponse* r) {
            receiver->onHttpRequestCompleted(c, r);
        });
        client.send(request);
        request->release();
        receiver->release();  // the request holds the target now
        return held;
    }

    httplib::Server server;
    std::thread serverThread;
    int port = 0;
    std::mutex hangMutex;  // also guards askedEncoding
    std::string askedEncoding;
    std::condition_variable hangCv;
    bool hangReleased = false;
    // Shared by the receivers of one test, so it gives their total rather than the fate of a
    // single one.
    int destroyed = 0;
};

TEST_F(HttpClientTest, ResponsesArriveOnTheMainThreadForSuccessNotFoundRedirectAndUnreachable) {
    const std::thread::id mainThread = std::this_thread::get_id();
    // Connecting to a closed port fails before any HTTP exchange, so the table below expects
    // status -1 instead of a real code.
    const std::string unreachable =
        "http://127.0.0.1:" + std::to_string(rc::test::closedLoopbackPort()) + "/x";
    // hasError is separate from succeeded because a 404 is a complete answer: it does not succeed,
    // yet it has its body and an empty error text. The refused redirect keeps its status 302 but
    // does carry an error text.
    struct Case {
        std::string url;
        bool succeeded;
        int status;
        std::string body;
        bool hasError;
    } cases[] = {
        {url("/ok"), true, 200, std::string("bin\0ary\xff", 8), false},
        {url("/missing"), false, 404, "no such file", false},
        // Redirects are followed, but never out of http and https.
        {url("/moved"), true, 200, std::string("bin\0ary\xff", 8), false},
        {url("/to-file"), false, 302, "", true},
        {unreachable, false, -1, "", true},
    };
    rc::HttpClient& client = rc::HttpClient::shared();
    for (const Case& c : cases) {
        rc::Retained<Receiver> r = send(client, rc::HttpRequest::Method::GET, c.url);
        // Each case waits for its own answer before the next is sent. The 20 seconds are only an
        // upper limit, since the wait ends with the first callback.
        ASSERT_TRUE(runFramesUntil([&] { return r->calls > 0; }, 20)) << c.url;
        EXPECT_EQ(r->calls, 1);
        EXPECT_EQ(r->thread, mainThread);
        EXPECT_EQ(r->client, &client);
        EXPECT_EQ(r->tag, "tag " + c.url);
        EXPECT_EQ(r->succeeded, c.succeeded) << c.url;
        EXPECT_EQ(r->status, c.status) << c.url;
        EXPECT_EQ(r->body, c.body) << c.url;
        EXPECT_EQ(!r->error.empty(), c.hasError) << c.url << ": " << r->error;
        // The request let go of its target after delivering.
        EXPECT_EQ(r->referenceCount(), 1u);
    }
}

// A server may code a body it was not asked to (nginx's "gzip_static
// always"): the client asks for no coding, decodes what libcurl can, and a
// body it cannot decode is a failure whose text names the coding.
TEST_F(HttpClientTest, BodyCodedWithoutBeingAskedArrivesDecoded) {
    struct Case {
        const char* as;
        const char* error;  // nullptr: decoded; else part of the error text
    } cases[] = {
        {"gzip", nullptr},
        {"x-gzip", nullptr},
        {"deflate", nullptr},
        {"raw-deflate", nullptr},
        {"deflate, gzip", nullptr},
        {"identity", nullptr},
        {"compress", "(Content-Encoding: compress)"},
        {"xz", "(Content-Encoding: xz)"},
        {"broken-gzip", "(Content-Encoding: gzip)"},
    };
    rc::HttpClient& client = rc::HttpClient::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.as);
        // The value is encoded because "deflate, gzip" contains a comma and a space, which must
        // reach the handler as one parameter.
        rc::Retained<Receiver> r =
            send(client, rc::HttpRequest::Method::GET,
                 url("/coded?as=" + httplib::detail::encode_query_param(c.as)));
        ASSERT_TRUE(runFramesUntil([&] { return r->calls > 0; }, 20));
        EXPECT_EQ(r->succeeded, c.error == nullptr) << r->error;
        if (c.error) {
            EXPECT_NE(r->error.find(c.error), std::string::npos) << r->error;
        } else {
            // Compared inside EXPECT_TRUE so that a mismatch prints the size and not two texts of
            // about 50 KB.
            EXPECT_TRUE(r->body == codedText()) << r->body.size() << " bytes";
        }
        // The handler stored the header before it answered, so once the response has arrived this
        // is the value from the current case.
        std::lock_guard<std::mutex> lock(hangMutex);
        EXPECT_EQ(askedEncoding, "identity");
    }
}

TEST_F(HttpClientTest, PostSendsTheWholeBinaryBodyAndTheTargetLivesUntilDelivery) {
    rc::HttpClient client;
    // The first part is 12 bytes with zeros at offsets 0 and 6, so a body cut at a zero byte would
    // show. With the 100,000 letters the size is 100,012.
    std::string body = std::string("\0\x01zero\0bytes", 12) + std::string(100000, 'z');
    auto* receiver = new Receiver(&destroyed);
    auto* request = new rc::HttpRequest();
    request->setMethod(rc::HttpRequest::Method::POST);
    request->setUrl(url("/echo"));
    request->setBody(body.data(), body.size());
    request->setHeaders({"Content-Type: application/octet-stream"});
    std::string received;
    bool done = false, succeeded = false;
    // The receiver serves only as the target whose lifetime is watched; its own callback method is
    // not used, and the results go to the locals captured here.
    request->setResponseCallback(receiver, [&](rc::HttpClient*, rc::HttpResponse* r) {
        received.assign(r->body().begin(), r->body().end());
        succeeded = r->succeeded();
        done = true;
        EXPECT_EQ(r->statusCode(), 200) << r->errorText();
    });
    client.send(request);
    request->release();
    receiver->release();
    EXPECT_EQ(destroyed, 0);  // held by the request in flight

    ASSERT_TRUE(runFramesUntil([&] { return done; }, 20));
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(received.size(), body.size());
    EXPECT_TRUE(received == body);
    EXPECT_EQ(destroyed, 1);  // released once delivered
}

TEST_F(HttpClientTest, ClientTimeoutEndsAHangingTransfer) {
    rc::HttpClient client;
    EXPECT_DOUBLE_EQ(client.connectTimeout(), 30.0);
    EXPECT_DOUBLE_EQ(client.timeout(), 60.0);
    // Set before the send. /hang stays silent until TearDown, so only this limit can end the
    // transfer, long before the 20 second wait below.
    client.setTimeout(0.3);
    rc::Retained<Receiver> r = send(client, rc::HttpRequest::Method::GET, url("/hang"));
    ASSERT_TRUE(runFramesUntil([&] { return r->calls > 0; }, 20));
    EXPECT_FALSE(r->succeeded);
    EXPECT_EQ(r->status, -1);
    // The first letter is left out so that both "Timed out" and "timed out" match.
    EXPECT_NE(r->error.find("imed out"), std::string::npos) << r->error;
}

TEST_F(HttpClientTest, ShutdownJoinsTheWorkerAndReleasesUnansweredRequests) {
    auto client = std::make_unique<rc::HttpClient>();
    EXPECT_FALSE(client->isRunning());  // no thread before the first send
    rc::Retained<Receiver> r = send(*client, rc::HttpRequest::Method::GET, url("/hang"));
    EXPECT_TRUE(client->isRunning());

    // No frame has run since the send, so the request is certainly unanswered when the client
    // stops.
    client->shutdown();
    EXPECT_FALSE(client->isRunning());
    EXPECT_EQ(r->referenceCount(), 1u);  // the cut-off request let go of its target

    // A request sent after shutdown is answered as a failure, not lost.
    rc::Retained<Receiver> late = send(*client, rc::HttpRequest::Method::GET, url("/ok"));
    // The refusal comes through the callback during a frame, like any other answer, and not from
    // inside send().
    ASSERT_TRUE(runFramesUntil([&] { return late->calls > 0; }, 20));
    EXPECT_FALSE(late->succeeded);
    EXPECT_EQ(late->status, -1);
    EXPECT_EQ(late->error, "HTTP client is shut down");
    // The frames run for the late request did not call the first receiver, so a transfer cut off
    // by shutdown is dropped without a callback.
    EXPECT_EQ(r->calls, 0);

    // With the client gone, these two handles hold the last references. A total of 2 shows that
    // nothing else kept a receiver alive.
    client.reset();
    r.reset();
    late.reset();
    EXPECT_EQ(destroyed, 2);
}

TEST_F(HttpClientTest, HttpsIsVerifiedAgainstTheConfiguredCaFile) {
    rc::test::LoopbackServer tls(rc::test::LoopbackServer::Https);
    tls.http().Get("/v", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("secure", "text/plain");
    });
    ASSERT_TRUE(tls.start());
    rc::HttpClient client;

    // Without the test CA the server's certificate is not trusted.
    rc::Retained<Receiver> untrusted = send(client, rc::HttpRequest::Method::GET, tls.url("/v"));
    ASSERT_TRUE(runFramesUntil([&] { return untrusted->calls > 0; }, 20));
    EXPECT_FALSE(untrusted->succeeded);
    // Verification fails in the TLS handshake, before any HTTP status exists.
    EXPECT_EQ(untrusted->status, -1);
    EXPECT_FALSE(untrusted->error.empty());

    // The client has already handled a request by now, so this also checks that a changed CA
    // setting reaches a client in use.
    rc::overrideSetting("tls_ca_file", tls.caFile());
    rc::Retained<Receiver> trusted = send(client, rc::HttpRequest::Method::GET, tls.url("/v"));
    ASSERT_TRUE(runFramesUntil([&] { return trusted->calls > 0; }, 20));
    // Put back before the checks, so the test CA does not carry over into later tests.
    rc::resetSettings();
    EXPECT_TRUE(trusted->succeeded) << trusted->error;
    EXPECT_EQ(trusted->body, "secure");
}

}  // namespace
}  // namespace rc::test
