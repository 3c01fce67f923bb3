// A plain TCP server on 127.0.0.1 (ephemeral port) for the socket tests, and
// small helpers that wait for conditions instead of sleeping fixed times.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "tests/helpers/LoopbackPort.h"

namespace rc::test {

class LoopbackTcpServer {
public:
    // Listens with the given backlog; port() is the bound port. A
    // `receiveBuffer` above 0 gives accepted connections that small a kernel
    // receive buffer, so a writer soon blocks.
    explicit LoopbackTcpServer(int backlog = 8, int receiveBuffer = 0);
    ~LoopbackTcpServer();
    LoopbackTcpServer(const LoopbackTcpServer&) = delete;
    LoopbackTcpServer& operator=(const LoopbackTcpServer&) = delete;

    int port() const { return port_; }
    // Accepts one connection (waits up to `seconds`); true when one came.
    bool accept(double seconds = 10);
    // Writes every byte to the accepted connection.
    void write(const std::string& bytes);
    // Reads exactly n bytes (waits up to `seconds`); fewer on time-out or EOF.
    std::string read(size_t n, double seconds = 10);
    // Bytes readable within `seconds` (up to `max`); empty when none came.
    std::string readAvailable(double seconds, size_t max = 1 << 20);
    // Closes the accepted connection (the client sees the server close).
    void closeConnection();
    // Waits until no byte moves on the accepted connection: the bytes the
    // server has not read and those its peer's socket (in this process) has
    // not sent stay the same for `quiet` seconds; false after `seconds`.
    bool waitUntilStill(double quiet = 0.2, double seconds = 20);

private:
    int listenFd_ = -1;
    int connFd_ = -1;
    int port_ = 0;
};

// Polls `done` every millisecond until it holds or `seconds` pass.
bool waitFor(const std::function<bool()>& done, double seconds = 10);

// The 18-byte error record of `code`, as the client builds it.
std::string errorRecord(int code);
// A frame of `total` bytes: the big-endian length, then bytes i % 251 ^ seed.
std::string frame(int total, int seed = 0);
// The big-endian 32-bit value.
std::string be32(int value);

}  // namespace rc::test
