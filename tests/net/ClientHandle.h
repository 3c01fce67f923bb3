// A socket client owned by a test: stopped before it is released, as its
// owner must, with the small waits the socket tests share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sources/net/Message.h"
#include "sources/net/SocketClient.h"
#include "tests/net/LoopbackTcp.h"

namespace rc::test {

inline std::string bytesOf(reel::Message* m) {
    return std::string(m->data, static_cast<size_t>(m->length));
}

struct Client {
    reel::SocketClient* client;
    Client(const std::string& host, int port) : client(new reel::SocketClient(host, port)) {}
    ~Client() {
        client->stop(true);
        client->release();
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    reel::SocketClient* operator->() const { return client; }

    void send(const std::string& bytes) {
        client->sendMessage_(new reel::Message(bytes.data(), static_cast<int>(bytes.size())));
    }

    // The next received message's bytes, waiting up to `seconds`; "<none>" when none came.
    std::string next(double seconds = 10) {
        reel::Message* m = nullptr;
        waitFor([&] { return (m = client->popReceivedMessage()) != nullptr; }, seconds);
        if (!m) return "<none>";
        std::string bytes = bytesOf(m);
        m->release();
        return bytes;
    }

    // Starts the client and waits until the server accepted it and it says Connected.
    void connected(LoopbackTcpServer& server) {
        client->start();
        ASSERT_TRUE(server.accept());
        ASSERT_TRUE(waitFor([&] { return client->getState() == reel::SocketClient::Connected; }));
    }

    // Waits until the receive thread has come back from two idle waits, so
    // everything it read or measured before has been handled.
    void settle() {
        unsigned long start = client->idleChecksForTesting();
        ASSERT_TRUE(waitFor([&] { return client->idleChecksForTesting() >= start + 2; }));
    }
};

}  // namespace rc::test
