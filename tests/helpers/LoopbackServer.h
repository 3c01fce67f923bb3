// A real HTTP or HTTPS server on 127.0.0.1 with an ephemeral port, for tests.
//
//   rc::test::LoopbackServer server(rc::test::LoopbackServer::Https);
//   server.http().Get("/version", [](const httplib::Request&, httplib::Response& res) {
//       res.set_content("2", "text/plain");
//   });
//   ASSERT_TRUE(server.start());
//   client.get(server.url("/version"), /* verify against */ server.caFile());
//
// Routes are registered on http() (the whole cpp-httplib server API) before
// start(). Handlers run on the server's threads. Each connection serves one
// request and closes, so stop() is immediate. Sockets set TCP_NODELAY. Every request is logged,
// after its handler ran, with what the client sent and the status answered.
// HTTPS uses a CA and a server certificate for 127.0.0.1 and localhost made
// at construction with OpenSSL and written to a temporary directory that the
// server removes when destroyed. Never listens on anything but loopback.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rc::test {

struct LoggedRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // path and query as sent
    httplib::Headers headers;
    httplib::Params params;  // query and form parameters, decoded
    std::string body;
    int status = 0;         // what the server answered
    long long arrival = 0;  // order in which the server received it

    std::string header(const std::string& name) const;
    std::string param(const std::string& name) const;
};

class LoopbackServer {
public:
    enum Scheme { Http, Https };

    explicit LoopbackServer(Scheme scheme = Http);
    ~LoopbackServer();  // stops the server
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // The cpp-httplib server, for routes and settings (register before start()).
    httplib::Server& http() { return *server_; }

    // Binds 127.0.0.1 on a free port and serves on a thread; returns once the
    // server accepts. False when binding fails (or the certificate could not
    // be made).
    bool start();
    // Stops serving and joins the thread; safe to call twice. Routes stay, so
    // the server can start() again, on a new port.
    void stop();

    bool running() const { return thread_.joinable(); }
    int port() const { return port_; }
    bool https() const { return scheme_ == Https; }
    // "http://127.0.0.1:PORT" + path (or https://...). path should start with "/".
    std::string url(const std::string& path = "/") const;
    // "127.0.0.1:PORT".
    std::string hostAndPort() const;
    // PEM file of the CA that signed the server certificate ("" for HTTP).
    const std::string& caFile() const { return caFile_; }

    std::vector<LoggedRequest> requests() const;
    std::size_t requestCount() const;
    void clearRequests();
    // Waits until at least `count` requests were logged; false on time-out.
    bool waitForRequests(std::size_t count, double timeoutSeconds) const;
    // Connections to the server's port it has not closed yet (the kernel's
    // table; a client that went away leaves its connection here until the
    // server has read what it sent and closed it).
    std::size_t openConnections() const;

private:
    Scheme scheme_;
    std::string certDir_;
    std::string caFile_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::atomic<bool> listenEnded_{false};
    int port_ = 0;
    int listenFd_ = -1;  // the listening socket, once bound

    mutable std::mutex logMutex_;
    mutable std::condition_variable logged_;
    std::vector<LoggedRequest> log_;  // in arrival order
    std::atomic<long long> nextArrival_{0};
};

}  // namespace rc::test
