/*
 * Serves HTTP/1.1 on a loopback port, with one thread that accepts and one more for each
 * connection. Every accepted descriptor is put in open_ and handed to a thread in serve, which
 * reads one request at a time and lets answer_ write the reply. The counters and stop_ are atomic
 * because tests read them while these threads run. Threads only shut descriptors down; the
 * destructor closes them after it has joined every thread.
 */
#include "tests/sdk/RawHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace rc::test {

RawHttpServer::RawHttpServer(Answer answer) : answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Accepted connections inherit it: answers written in pieces go out at once.
    int one = 1;
    setsockopt(listener_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure no thread is started and port_ stays 0; the destructor copes with that through
    // its joinable check.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 64) != 0)
        return;
    socklen_t length = sizeof addr;
    // The address was bound with port 0, so the system picked a free port, which is read back here
    // for url().
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // The timeout of 50 ms lets the loop look at stop_ again even when nobody connects.
            if (poll(&p, 1, 50) <= 0) continue;
            int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            connections_++;
            open_connections_++;
            std::lock_guard<std::mutex> lock(mutex_);
            open_.push_back(fd);
            threads_.emplace_back([this, fd] {
                serve(fd);
                // The descriptor stays until the destructor; the peer sees the close now.
                shutdown(fd, SHUT_RDWR);
                open_connections_--;
            });
        }
    });
}

// The order matters. Joining the acceptor first means that open_ and threads_ no longer grow. The
// shutdowns then wake threads blocked in recv or send so that they can be joined. Closing comes
// last, since a closed number could be given to another descriptor while a thread still uses it.
RawHttpServer::~RawHttpServer() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : open_) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : threads_) t.join();
    for (int fd : open_) close(fd);
    if (listener_ >= 0) close(listener_);
}

std::string RawHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool RawHttpServer::writeAll(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a vanished peer
        // into an error; otherwise SIGPIPE would end the test program.
        ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

std::string RawHttpServer::answer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

void RawHttpServer::serve(int fd) {
    // Lives as long as the connection, because one recv may bring the end of one request together
    // with the start of the next.
    std::string buffer;
    char chunk[4096];
    while (!stop_) {
        size_t end = buffer.find("\r\n\r\n");
        if (end == std::string::npos) {
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<size_t>(n));
            continue;
        }
        std::string head = buffer.substr(0, end);
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        size_t bodyLength = 0;
        size_t at = lower.find("\r\ncontent-length:");
        if (at != std::string::npos)
            bodyLength = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
        // The 4 is the blank line that ends the head: with end at 60 and a body of 3 bytes, the
        // request is complete at 67.
        while (buffer.size() < end + 4 + bodyLength) {
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        buffer.erase(0, end + 4 + bodyLength);
        size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        // For "POST /one HTTP/1.1" the spaces are at 4 and 9, which gives the 4 characters of
        // "/one".
        std::string target = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
        // Counted before the answer is written, so a client that has its answer finds the request
        // already included.
        requests_++;
        if (!answer_(fd, target)) {
            shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

}  // namespace rc::test
