// A hostile HTTP server on 127.0.0.1 for the bounds tests: it answers every
// request the same broken way, on raw sockets, so nothing in between
// smooths it out; only "GET /version" is answered plainly ("2"), so that the
// asset updater reaches its package.
//
//   HostilePeer peer(HostilePeer::Mode::Trickle);
//   peer.url("/anything")   // "http://127.0.0.1:PORT/anything"
//
// Each connection is served on a thread of its own until the client hangs
// up or the peer is destroyed. The peer counts the body bytes it sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rc::test {

class HostilePeer {
public:
    enum class Mode {
        Trickle,         // a Content-Length of 1000, then one byte every `interval`
        EndlessChunked,  // chunked, 64 KiB chunks for ever
        EndlessClose,    // no length, no chunks: bytes for ever, ended by closing
        HugeLength,      // a Content-Length of 1 TB, then bytes for ever
    };

    explicit HostilePeer(Mode mode, double intervalSeconds = 0.05);
    ~HostilePeer();
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    int port() const { return port_; }
    std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return "http://" + hostAndPort() + path; }

    // Body bytes written so far, over all connections.
    std::uint64_t bytesSent() const { return sent_; }
    // Calls `onByte` (from the serving thread) after each trickled byte.
    void setOnTrickle(std::function<void()> onByte);

private:
    void acceptLoop();
    void serve(int fd);
    bool sendAll(int fd, const char* data, std::size_t size);

    Mode mode_;
    double interval_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::vector<int> fds_;
    std::function<void()> onTrickle_;
};

}  // namespace rc::test
