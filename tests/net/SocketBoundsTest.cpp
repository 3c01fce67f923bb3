// The socket client's bounds against hostile or stalled peers on loopback: a
// send queue capped in bytes, a stop that returns at once, and the batched
// hand-over of frames with their console lines.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/engine/settings/Settings.h"
#include "sources/net/SocketClient.h"
#include "tests/helpers/MemoryFigures.h"
#include "tests/net/ClientHandle.h"
#include "tests/net/LoopbackTcp.h"

namespace rc::test {
namespace {

using reel::Message;
using reel::SocketClient;

class SocketBounds : public ::testing::Test {
protected:
    void SetUp() override { SocketClient::setReceiveWaitForTesting(0.02); }
    void TearDown() override {
        SocketClient::setReceiveWaitForTesting(1.0);
        rc::resetSettings();
    }
};

// Standard output redirected to a file for as long as it lives.
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        file_ = std::tmpfile();
        dup2(fileno(file_), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    std::string text() {
        restore();
        std::string all;
        std::rewind(file_);
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) all.append(chunk, n);
        return all;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    int saved_ = -1;
    FILE* file_ = nullptr;
};

// Frames parsed from `stream` must be whole, each one of `sent` and in the
// order given (some may be missing); answers the indices found.
std::vector<int> framesIn(const std::string& stream, const std::vector<std::string>& sent) {
    std::vector<int> found;
    size_t at = 0;
    int next = 0;
    while (at + 4 <= stream.size()) {
        const unsigned char* u = reinterpret_cast<const unsigned char*>(stream.data() + at);
        size_t len = (size_t(u[0]) << 24) | (u[1] << 16) | (u[2] << 8) | u[3];
        if (len < 4 || at + len > stream.size()) break;
        std::string f = stream.substr(at, len);
        while (next < static_cast<int>(sent.size()) && sent[next] != f) ++next;
        if (next == static_cast<int>(sent.size())) return {-1};
        found.push_back(next++);
        at += len;
    }
    if (at != stream.size()) return {-2};
    return found;
}

// A peer that stops reading: the queue holds at most its bound, the script
// gets a 10008 record for a run of dropped messages (not one per message),
// and once the peer
// reads again the connection carries whole frames in order, new ones too.
TEST_F(SocketBounds, SendQueuePastItsBoundDropsWithOneRecordAndTheConnectionStays) {
    rc::overrideSetting("socket_send_queue_limit", "300000");
    LoopbackTcpServer server(8, 4096);
    Client c("127.0.0.1", server.port());
    c.connected(server);
    std::vector<std::string> sent;
    for (int i = 0; i < 400; ++i) {
        sent.push_back(frame(50000, i));
        c.send(sent.back());
    }
    // While the kernel buffers still took bytes, a message may have been
    // accepted between drops: each run of drops has its record.
    EXPECT_EQ(c.next(), errorRecord(10008));
    for (Message* m; (m = c->popReceivedMessage()) != nullptr; m->release())
        EXPECT_EQ(bytesOf(m), errorRecord(10008));
    // On a slow machine the send thread may still have been filling the
    // kernel's buffers after the burst, making room in the queue: wait until
    // nothing moves, then fill that room (more messages than the bound holds).
    ASSERT_TRUE(server.waitUntilStill());
    // (One byte longer than the first burst's: frames whose seeds differ by
    // 256 are alike, and these must not pass for earlier ones.)
    for (int i = 400; i < 410; ++i) {
        sent.push_back(frame(50001, i));
        c.send(sent.back());
    }
    for (Message* m; (m = c->popReceivedMessage()) != nullptr; m->release())
        EXPECT_EQ(bytesOf(m), errorRecord(10008));
    // Now a further burst belongs to the same run of drops and adds no
    // record, unless the kernel took more bytes meanwhile (a zero window is
    // probed again later) and a message of it was accepted: each accepted one
    // can start one new run, no more (checked once the peer has read).
    for (int i = 410; i < 450; ++i) {
        sent.push_back(frame(50001, i));
        c.send(sent.back());
    }
    usleep(50000);
    int lateRecords = 0;
    for (Message* m; (m = c->popReceivedMessage()) != nullptr; m->release()) {
        EXPECT_EQ(bytesOf(m), errorRecord(10008));
        ++lateRecords;
    }
    EXPECT_EQ(c->getState(), SocketClient::Connected);

    // The peer reads again: everything the client accepted arrives, then a
    // message sent now. On a slow machine the send thread can pause longer
    // than a read's quiet time, so the reading goes on until that message
    // (sent again if it met a still-full queue) ends the stream.
    std::string marker = frame(777, 99);
    std::string stream;
    auto endsWithMarker = [&] {
        return stream.size() >= marker.size() &&
               stream.compare(stream.size() - marker.size(), marker.size(), marker) == 0;
    };
    for (int attempt = 0; attempt < 5 && !endsWithMarker(); ++attempt) {
        for (std::string more; !(more = server.readAvailable(0.3)).empty();) stream += more;
        c.send(marker);
        for (std::string more; !endsWithMarker() && !(more = server.readAvailable(2)).empty();)
            stream += more;
        for (Message* m; (m = c->popReceivedMessage()) != nullptr; m->release())
            EXPECT_EQ(bytesOf(m), errorRecord(10008));
    }
    ASSERT_TRUE(endsWithMarker()) << "a message sent once the peer reads arrives";
    stream.resize(stream.size() - marker.size());
    std::vector<int> got = framesIn(stream, sent);
    ASSERT_FALSE(got.empty());
    ASSERT_GE(got[0], 0) << "frames torn or out of order";
    EXPECT_LT(got.size(), sent.size()) << "some messages were dropped";
    const int lateAccepted =
        static_cast<int>(std::count_if(got.begin(), got.end(), [](int i) { return i >= 410; }));
    EXPECT_LE(lateRecords, lateAccepted) << "one record for each run of drops";
    EXPECT_EQ(c->getState(), SocketClient::Connected);
}

// Peak memory of a client fed 200 MB by a script while the peer never
// reads, measured in a child process: a small multiple of the bound.
TEST_F(SocketBounds, SendQueueMemoryStaysNearItsBoundWhileThePeerNeverReads) {
    const long bound = 4L << 20;
    // The queue drops some 200 MB of messages past its bound.
    RC_MEMORY_ALLOWANCE(allowance, 3 * bound / 1024, rc::test::Churn::Churn);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        close(report[0]);
        rc::overrideSetting("socket_send_queue_limit", std::to_string(bound));
        LoopbackTcpServer server(8, 4096);
        SocketClient* client = new SocketClient("127.0.0.1", server.port());
        client->start();
        if (!server.accept()) _exit(3);
        if (!waitFor([&] { return client->getState() == SocketClient::Connected; })) _exit(5);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        std::string f = frame(60000, 1);
        for (int i = 0; i < 3500; ++i)
            client->sendMessage_(new Message(f.data(), static_cast<int>(f.size())));
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        long grownKb = after.ru_maxrss - before.ru_maxrss;
        // Still connected: the bound dropped messages, nothing failed.
        if (client->getState() != SocketClient::Connected) _exit(6);
        if (write(report[1], &grownKb, sizeof grownKb) != sizeof grownKb) _exit(4);
        _exit(0);  // no clean-up: the peer never reads
    }
    close(report[1]);
    long grownKb = -1;
    ssize_t n = read(report[0], &grownKb, sizeof grownKb);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof grownKb));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::printf("send queue: peak RSS grew by %ld kB, %s\n", grownKb, allowance.note().c_str());
    EXPECT_LT(grownKb, allowance.kb) << "peak RSS grew by " << grownKb << " KB, " << allowance.note();
}

// stop() wakes the threads instead of waiting out their waits: the receive
// thread's 1 s poll, a send to a peer that stopped reading, a hanging connect.
TEST_F(SocketBounds, StopReturnsWithinAFractionOfASecond) {
    SocketClient::setReceiveWaitForTesting(1.0);
    struct Case {
        const char* name;
        std::function<void(LoopbackTcpServer&, Client&)> prepare;
        int backlog;
    };
    const std::vector<Case> cases = {
        {"idle connection", [](LoopbackTcpServer& s, Client& c) { c.connected(s); }, 8},
        {"send blocked",
         [](LoopbackTcpServer& s, Client& c) {
             c.connected(s);
             for (int i = 0; i < 200; ++i) c.send(frame(60000, i));
             ASSERT_EQ(s.read(100000).size(), 100000u);
             // Let the send thread fill the buffers and wait for room.
             usleep(50000);
         },
         8},
    };
    for (const Case& k : cases) {
        LoopbackTcpServer server(k.backlog, 4096);
        Client c("127.0.0.1", server.port());
        k.prepare(server, c);
        usleep(20000);  // the receive thread is inside its poll
        auto start = std::chrono::steady_clock::now();
        c->stop(true);
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        EXPECT_LT(ms, 150) << k.name;
        EXPECT_EQ(c->getState(), SocketClient::Closed) << k.name;
        EXPECT_EQ(c->popReceivedMessage(), nullptr) << k.name;
    }
}

// Per read, the lines go out together in today's texts and order: the two
// read lines, then per frame its length line and its queue line.
TEST_F(SocketBounds, ConsoleLinesOfAReadKeepTheirTextsAndOrder) {
    LoopbackTcpServer server;
    Client c("127.0.0.1", server.port());
    c.connected(server);
    std::string text;
    {
        StdoutCapture capture;
        std::string a = frame(20, 1), b = frame(33, 2), d = frame(9, 3);
        server.write(a + b + d);
        for (const std::string& f : {a, b, d}) EXPECT_EQ(c.next(), f);
        text = capture.text();
    }
    std::regex read(
        " recv data remaining (\\d+) \n recv data later  remaining (\\d+)   iRetCode (\\d+) \n"
        "((?:message length: \\d+ \nSocketClient::pushReceivedMessage msg length=\\d+ \n)*)");
    std::regex pair(
        "message length: (\\d+) \nSocketClient::pushReceivedMessage msg length=(\\d+) \n");
    std::vector<std::string> lengths;
    std::string rest = text;
    std::smatch m;
    while (std::regex_search(rest, m, read, std::regex_constants::match_continuous)) {
        EXPECT_EQ(m[1], m[2]);
        std::string frames = m[4];
        for (std::sregex_iterator it(frames.begin(), frames.end(), pair), end; it != end; ++it) {
            EXPECT_EQ((*it)[1], (*it)[2]);
            lengths.push_back((*it)[1]);
        }
        rest = m.suffix();
    }
    EXPECT_EQ(rest, "") << text;
    EXPECT_EQ(lengths, (std::vector<std::string>{"20", "33", "9"})) << text;
}

}  // namespace
}  // namespace rc::test
