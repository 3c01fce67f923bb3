// The receive thread's blocks of frames on loopback: many reads' frames, cut
// across reads and blocks, reach every way of taking them whole, once and in
// order; spent blocks are reused; closing ends the wait inside recv quietly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "sources/net/SocketClient.h"
#include "tests/net/ClientHandle.h"
#include "tests/net/LoopbackTcp.h"

namespace rc::test {
namespace {

using reel::Message;
using reel::ReceivedFrames;
using reel::SocketClient;

class SocketBlocks : public ::testing::Test {
protected:
    void SetUp() override { SocketClient::setReceiveWaitForTesting(0.02); }
    void TearDown() override { SocketClient::setReceiveWaitForTesting(1.0); }
};

// Frames of lengths that end reads and blocks at every kind of place: the
// shortest (5 and 6 bytes wait for a 7th), a whole block, one byte less.
std::vector<std::string> mixedFrames(int count) {
    const int lengths[] = {7, 64, 5, 1000, 16384, 6, 61440, 333, 61439, 4, 12000, 9};
    std::vector<std::string> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(frame(lengths[i % (sizeof lengths / sizeof lengths[0])], i));
    return frames;
}

// One way of taking what arrived: appends every item taken to `got`.
using Taker = std::function<void(SocketClient*, std::vector<std::string>& got)>;

void takeBlocks(SocketClient* c, std::vector<std::string>& got) {
    ReceivedFrames taken;
    c->takeReceived(taken);
    const char* data;
    int length;
    Message* message;
    while (taken.pop(&data, &length, &message)) {
        if (message) {
            got.push_back(bytesOf(message));
            message->release();
        } else {
            got.emplace_back(data, static_cast<size_t>(length));
        }
    }
}

void popOne(SocketClient* c, std::vector<std::string>& got) {
    if (Message* m = c->popReceivedMessage()) {
        got.push_back(bytesOf(m));
        m->release();
    }
}

void pickThenPop(SocketClient* c, std::vector<std::string>& got) {
    Message* picked = c->pickReceivedMessage();
    if (!picked) return;
    std::string bytes = bytesOf(picked);
    Message* m = c->popReceivedMessage();
    ASSERT_EQ(m, picked) << "pop answers the message pick showed";
    got.push_back(bytes);
    m->release();
}

TEST_F(SocketBlocks, FramesOfManyReadsArriveWholeOnceAndInOrderHoweverTaken) {
    struct Case {
        const char* name;
        int frames;
        size_t piece;               // bytes per server write; 0: the whole stream at once
        std::vector<Taker> takers;  // used in turn
    };
    const std::vector<Case> cases = {
        {"blocks, one write", 240, 0, {takeBlocks}},
        {"pop, one write", 120, 0, {popOne}},
        {"all ways in turn, one write", 240, 0, {takeBlocks, popOne, pickThenPop}},
        {"all ways in turn, small writes", 36, 1500, {pickThenPop, takeBlocks, popOne}},
    };
    for (const Case& k : cases) {
        LoopbackTcpServer server;
        Client c("127.0.0.1", server.port());
        c.connected(server);
        std::vector<std::string> frames = mixedFrames(k.frames);
        std::string stream;
        for (const std::string& f : frames) stream += f;
        std::vector<std::string> expected = frames;
        expected.push_back(errorRecord(reel::kSocketServerClosed));

        std::vector<std::string> got;
        size_t turn = 0;
        auto takeSome = [&] { k.takers[turn++ % k.takers.size()](c.client, got); };
        if (k.piece == 0) {
            server.write(stream);
        } else {
            // Pieces that arrive one per read, each read waiting for its bytes.
            for (size_t at = 0; at < stream.size(); at += k.piece) {
                server.write(stream.substr(at, k.piece));
                usleep(300);
                takeSome();
            }
        }
        server.closeConnection();
        ASSERT_TRUE(waitFor([&] {
            takeSome();
            return got.size() >= expected.size();
        })) << k.name
            << ": " << got.size() << " of " << expected.size();
        ASSERT_EQ(got.size(), expected.size()) << k.name;
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(got[i], expected[i]) << k.name << ", item " << i;
    }
}

// A block whose frames were all delivered goes back with the next take and
// holds a later read's frames.
TEST_F(SocketBlocks, SpentBlocksAreReused) {
    LoopbackTcpServer server;
    Client c("127.0.0.1", server.port());
    c.connected(server);
    ReceivedFrames taken;
    std::set<const char*> starts;  // first frame of a block: its array's start
    bool reused = false;
    for (int round = 0; round < 8 && !reused; ++round) {
        std::string f = frame(100, round);
        server.write(f);
        ASSERT_TRUE(waitFor([&] {
            c->takeReceived(taken);
            return !taken.empty();
        }));
        const char* data;
        int length;
        Message* message;
        ASSERT_TRUE(taken.pop(&data, &length, &message));
        ASSERT_EQ(message, nullptr);
        EXPECT_EQ(std::string(data, static_cast<size_t>(length)), f);
        reused = starts.count(data) > 0;
        starts.insert(data);
    }
    EXPECT_TRUE(reused) << "no read reused a spent block";
}

// Standard output of the block of code `run`, through a file.
std::string consoleOf(const std::function<void()>& run) {
    std::fflush(stdout);
    FILE* capture = std::tmpfile();
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(capture), STDOUT_FILENO);
    run();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    std::rewind(capture);
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, capture)) > 0;) text.append(chunk, n);
    std::fclose(capture);
    return text;
}

// Runs of frames of one length keep one pair of lines per frame.
TEST_F(SocketBlocks, RepeatedLengthsKeepTheirLinePerFrame) {
    LoopbackTcpServer server;
    Client c("127.0.0.1", server.port());
    c.connected(server);
    const std::vector<int> lengths = {10, 10, 10, 25, 25, 10, 7, 7};
    std::vector<std::string> frames;
    std::string stream;
    for (size_t i = 0; i < lengths.size(); ++i) {
        frames.push_back(frame(lengths[i], static_cast<int>(i)));
        stream += frames.back();
    }
    std::string text = consoleOf([&] {
        server.write(stream);
        for (const std::string& f : frames) EXPECT_EQ(c.next(), f);
    });
    std::regex pair(
        "message length: (\\d+) \nSocketClient::pushReceivedMessage msg length=(\\d+) \n");
    std::vector<int> printed;
    for (std::sregex_iterator it(text.begin(), text.end(), pair), end; it != end; ++it) {
        EXPECT_EQ((*it)[1], (*it)[2]);
        printed.push_back(std::stoi((*it)[1]));
    }
    EXPECT_EQ(printed, lengths) << text;
    std::string rest = std::regex_replace(text, pair, "");
    rest = std::regex_replace(
        rest,
        std::regex(" recv data remaining \\d+ \n recv data later  remaining \\d+   iRetCode "
                   "\\d+ \n"),
        "");
    EXPECT_EQ(rest.find("length"), std::string::npos) << text;
}

// Closing the client ends the receive thread's wait inside recv at once,
// with no error record and no read lines.
TEST_F(SocketBlocks, StopEndsTheWaitInRecvQuietly) {
    SocketClient::setReceiveWaitForTesting(5.0);  // the wait would outlast the test
    LoopbackTcpServer server;
    Client c("127.0.0.1", server.port());
    c.connected(server);
    std::string f = frame(30, 1);
    server.write(f);
    EXPECT_EQ(c.next(), f);
    usleep(20000);  // back inside its wait
    double ms = 0;
    std::string text = consoleOf([&] {
        auto start = std::chrono::steady_clock::now();
        c->stop(true);
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count();
    });
    EXPECT_LT(ms, 150);
    EXPECT_EQ(c->popReceivedMessage(), nullptr);
    EXPECT_EQ(text.find("recv data"), std::string::npos) << text;
}

}  // namespace
}  // namespace rc::test
