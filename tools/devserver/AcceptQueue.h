// A real server's accept queue for a listener of the HTTP library.
//
// The library listens with a queue of 5: a burst of more connections than
// that, while the accept thread is slow (a game's first requests, a backlog
// of analytics), loses SYNs that the clients send again only a second later.
// Real servers keep 511; listen() again on a listening socket sets the new
// length. The dev server and the tests' loopback servers both use this.
#pragma once

#include <sys/socket.h>

namespace rc::devserver {

constexpr int kAcceptQueue = 511;

// Gives the bound, listening socket `fd` the queue above; nothing for -1.
inline void widenAcceptQueue(int fd) {
    if (fd >= 0) ::listen(fd, kAcceptQueue);
}

}  // namespace rc::devserver
