/*
 * Gives tests a blocking TCP server that holds one accepted connection, plus builders for the byte
 * strings they exchange. The constructor binds and listens, so a client can connect before
 * accept() takes the connection. The transfer methods then work on that connection's descriptor
 * until closeConnection() resets it to -1. Time limits rest on poll or on a steady-clock deadline.
 */
#include "tests/net/LoopbackTcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace rc::test {

namespace {

// Answers poll's result: above 0 when a read would not block, which includes end of stream, 0 on
// time-out, below 0 on error. Fractions of a millisecond are cut off, so 0.0005 s only checks and
// returns.
int waitReadable(int fd, double seconds) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, static_cast<int>(seconds * 1000));
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

LoopbackTcpServer::LoopbackTcpServer(int backlog, int receiveBuffer) {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(listenFd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Set before listen because accepted sockets inherit the size, and TCP settles its window
    // scaling during the handshake.
    if (receiveBuffer > 0)
        setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("bind failed");
    if (listen(listenFd_, backlog) != 0) throw std::runtime_error("listen failed");
    // The port was left 0 in bind, so the kernel chose one; getsockname reads it back.
    socklen_t len = sizeof a;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

LoopbackTcpServer::~LoopbackTcpServer() {
    closeConnection();
    if (listenFd_ >= 0) close(listenFd_);
}

bool LoopbackTcpServer::accept(double seconds) {
    if (waitReadable(listenFd_, seconds) <= 0) return false;
    connFd_ = ::accept(listenFd_, nullptr, nullptr);
    if (connFd_ < 0) return false;
    int one = 1;
    setsockopt(connFd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

void LoopbackTcpServer::write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return, where SIGPIPE would end the test process.
        ssize_t n = ::send(connFd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("server write failed");
        }
        done += static_cast<size_t>(n);
    }
}

std::string LoopbackTcpServer::read(size_t n, double seconds) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    char chunk[65536];
    while (out.size() < n) {
        double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || waitReadable(connFd_, left) <= 0) break;
        // Asking for no more than is still missing leaves later bytes in the kernel for the next
        // call. With n = 100000 and a full first chunk of 65536, the second recv asks for 34464.
        ssize_t got = ::recv(connFd_, chunk, std::min(sizeof chunk, n - out.size()), 0);
        if (got <= 0) break;
        out.append(chunk, static_cast<size_t>(got));
    }
    return out;
}

std::string LoopbackTcpServer::readAvailable(double seconds, size_t max) {
    std::string out;
    if (waitReadable(connFd_, seconds) <= 0) return out;
    std::string chunk(max, '\0');
    // A single recv, so more bytes may follow; time-out, end of stream and error all give an empty
    // string.
    ssize_t got = ::recv(connFd_, &chunk[0], max, 0);
    if (got > 0) out.assign(chunk, 0, static_cast<size_t>(got));
    return out;
}

void LoopbackTcpServer::closeConnection() {
    if (connFd_ >= 0) close(connFd_);
    connFd_ = -1;
}

namespace {

// This process's socket whose local address is `address` (the client end
// of a loopback connection); -1 when there is none.
int socketBoundTo(const sockaddr_in& address) {
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        // Numbers that are not open or not sockets fail here and are passed over.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            local.sin_family != AF_INET)
            continue;
        if (local.sin_port == address.sin_port && local.sin_addr.s_addr == address.sin_addr.s_addr)
            return fd;
    }
    return -1;
}

}  // namespace

bool LoopbackTcpServer::waitUntilStill(double quiet, double seconds) {
    if (connFd_ < 0) return false;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(connFd_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    const int peerFd = socketBoundTo(peer);
    // A count stays -1 if it can't be read; without a peer socket, only the unread bytes decide.
    auto counts = [&] {
        int unread = -1, unsent = -1;
        ioctl(connFd_, FIONREAD, &unread);
        if (peerFd >= 0) ioctl(peerFd, SIOCOUTQ, &unsent);
        return std::make_pair(unread, unsent);
    };
    const auto step = std::chrono::milliseconds(20);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    auto last = counts();
    auto stillSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(step);
        auto now = counts();
        // Any change restarts the quiet period, so `quiet` must fit within `seconds` for this to
        // succeed.
        if (now != last) {
            last = now;
            stillSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - stillSince >=
                   std::chrono::milliseconds(static_cast<long>(quiet * 1000))) {
            return true;
        }
    }
    return false;
}

bool waitFor(const std::function<bool()>& done, double seconds) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    // `done` runs at least once, even with `seconds` 0, and its side effects repeat each round.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string be32(int value) {
    unsigned v = static_cast<unsigned>(value);
    std::string s(4, '\0');
    // Highest byte first: 300 gives 00 00 01 2C.
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return s;
}

std::string errorRecord(int code) {
    std::string s = be32(0);
    s += std::string("\x01\xF6", 2);
    // The explicit length keeps the zero bytes, at which a plain C string would end. The parts add
    // up to 4 + 2 + 8 + 4 = 18.
    s += std::string("\0\0\0\0\0\0\x01\xF6", 8);
    s += be32(code);
    return s;
}

std::string frame(int total, int seed) {
    std::string s = be32(total);
    // `total` counts the four length bytes, so frame(7, 0) is 00 00 00 07 04 05 06. Only the
    // seed's low eight bits survive the cast: seeds 256 apart give equal frames.
    for (int i = 4; i < total; ++i) s.push_back(static_cast<char>((i % 251) ^ seed));
    return s;
}

}  // namespace rc::test
