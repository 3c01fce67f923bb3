/*
 * Listens on a loopback port and hands each accepted connection to its own thread, which reads a
 * request head and then sends according to the mode until a send fails or the peer is stopping.
 * The accept loop, the serving threads and the destructor share the descriptor and thread lists
 * under one mutex, while the stop flag and byte count are atomic. Serving threads only shut their
 * sockets down; closing is left to the destructor, after it has joined them.
 */
#include "tests/update/HostilePeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace rc::test {

HostilePeer::HostilePeer(Mode mode, double intervalSeconds)
    : mode_(mode), interval_(intervalSeconds) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Accepted connections inherit it: what the peer writes goes out at once.
    ::setsockopt(listenFd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The port stays zero, so the system picks a free one; `getsockname` then tells which.
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listenFd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the loop uses the listening socket at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HostilePeer::~HostilePeer() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    // Once the acceptor has ended, no connection can be added, so the lists taken below are
    // complete.
    acceptor_.join();
    ::close(listenFd_);
    std::vector<std::thread> connections;
    std::vector<int> fds;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Wakes threads blocked in `recv` or `send`, which would otherwise never notice the stop
        // flag.
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        connections.swap(connections_);
        fds.swap(fds_);
    }
    // Joined without the mutex: a trickling thread takes it for each byte, so holding it here
    // could deadlock.
    for (std::thread& t : connections) t.join();
    for (int fd : fds) ::close(fd);
}

void HostilePeer::setOnTrickle(std::function<void()> onByte) {
    std::lock_guard<std::mutex> lock(mutex_);
    onTrickle_ = std::move(onByte);
}

void HostilePeer::acceptLoop() {
    while (!stopping_) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        fds_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

bool HostilePeer::sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // A client that hangs up must make the send fail, not raise SIGPIPE and end the test
        // process. Partial sends continue from where they stopped.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

void HostilePeer::serve(int fd) {
    // The request head, up to its blank line.
    std::string head;
    char c;
    // Reads byte by byte to stop right at the blank line; the size limit ends a head that never
    // finishes.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        if (::recv(fd, &c, 1, 0) != 1) break;
        head += c;
    }

    const std::string block(64 * 1024, 'x');
    bool up = true;
    // The asset updater's version file is answered plainly, so that its
    // package meets the hostile answer.
    if (head.rfind("GET /version ", 0) == 0) {
        const char* answer = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n2";
        sendAll(fd, answer, std::strlen(answer));
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    switch (mode_) {
        case Mode::Trickle: {
            const char* answer = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
            up = sendAll(fd, answer, std::strlen(answer));
            // At the default 0.05 s, the 1000 promised bytes take at least 50 s, though data keeps
            // arriving.
            while (up && !stopping_) {
                up = sendAll(fd, "1", 1);
                if (!up) break;
                ++sent_;
                std::function<void()> onByte;
                {
                    // Copied under the lock but called outside it, so the callback may itself call
                    // `setOnTrickle`.
                    std::lock_guard<std::mutex> lock(mutex_);
                    onByte = onTrickle_;
                }
                if (onByte) onByte();
                std::this_thread::sleep_for(std::chrono::duration<double>(interval_));
            }
            break;
        }
        case Mode::EndlessChunked: {
            const char* answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
            up = sendAll(fd, answer, std::strlen(answer));
            // The chunk size is in hexadecimal: 10000 is 65536, the length of `block`.
            const std::string chunk = "10000\r\n" + block + "\r\n";
            while (up && !stopping_) {
                up = sendAll(fd, chunk.data(), chunk.size());
                // Counts the payload without the chunk framing, and only after the whole chunk was
                // handed over.
                if (up) sent_ += block.size();
            }
            break;
        }
        case Mode::EndlessClose:
        case Mode::HugeLength: {
            const char* answer = mode_ == Mode::EndlessClose
                                     ? "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"
                                     : "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n";
            up = sendAll(fd, answer, std::strlen(answer));
            while (up && !stopping_) {
                up = sendAll(fd, block.data(), block.size());
                if (up) sent_ += block.size();
            }
            break;
        }
    }
    // Closed by the destructor, so the number is not reused meanwhile; the
    // client has its end of the stream already.
    ::shutdown(fd, SHUT_RDWR);
}

}  // namespace rc::test
