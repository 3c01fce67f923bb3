// A small HTTP/1.1 server on 127.0.0.1 for the request engine's bounds and
// connection tests: it counts the connections it accepts, keeps each open for
// further requests (keep-alive), and lets a test write the answer bytes
// itself, at any pace (a body that never ends, a trickle).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rc::test {

class RawHttpServer {
public:
    // Writes the answer to one request on fd (the request's target given);
    // returns false to close the connection afterwards.
    using Answer = std::function<bool(int fd, const std::string& target)>;

    explicit RawHttpServer(Answer answer);
    ~RawHttpServer();  // closes every connection and joins its threads
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    std::string url(const std::string& path) const;
    int connections() const { return connections_.load(); }
    // Connections accepted and not yet closed (by either side).
    int openConnections() const { return open_connections_.load(); }
    int requests() const { return requests_.load(); }
    bool stopping() const { return stop_.load(); }

    // Writes all of text; false when the peer is gone.
    static bool writeAll(int fd, const std::string& text);
    // "HTTP/1.1 200 OK" with Content-Length and the body.
    static std::string answer(const std::string& body);

private:
    void serve(int fd);

    Answer answer_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> open_connections_{0};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace rc::test
