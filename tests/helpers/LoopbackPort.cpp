/*
 * Gets a currently free loopback port by binding a socket that never listens, noting its number
 * and closing it.
 */
#include "tests/helpers/LoopbackPort.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rc::test {

int closedLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        // Marks the test failed without stopping it, so the caller goes on with 0.
        ADD_FAILURE() << "socket: " << std::strerror(errno);
        return 0;
    }
    // The zeroed sin_port asks the kernel to choose a port, which getsockname then writes into a.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ADD_FAILURE() << "binding 127.0.0.1:0: " << std::strerror(errno);
        close(fd);
        return 0;
    }
    close(fd);
    return ntohs(a.sin_port);
}

}  // namespace rc::test
