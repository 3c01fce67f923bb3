// The socket client against real loopback servers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/android/PlatformLog.h"
#include "platform/engine/base/Object.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/time/Clock.h"
#include "sources/net/SocketClient.h"
#include "tests/helpers/LogCapture.h"
#include "tests/net/ClientHandle.h"
#include "tests/net/LoopbackTcp.h"

namespace rc::test {
namespace {

using reel::Message;
using reel::SocketClient;

// Non-blocking connects to a listener with a zero backlog until one of them
// is left unanswered: from then on the listener drops further handshakes, so
// a connect to it hangs until the client gives up. The connects stay open
// until release() (or destruction).
class FullAcceptQueue {
public:
    // Tries at most 16 connects; if all of them are answered, full stays false, so the tests
    // assert it before they rely on a hanging connect.
    explicit FullAcceptQueue(int port) {
        for (int i = 0; i < 16 && !full; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            // Without O_NONBLOCK the connect below would itself hang on the handshake that this
            // class waits to see dropped.
            fcntl(fd, F_SETFL, O_NONBLOCK);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
            connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fds_.push_back(fd);
            pollfd p{fd, POLLOUT, 0};
            // poll reports the socket ready once the handshake has finished or failed, so a return
            // of 0 after 200 ms means neither happened: the queue is full and the loop ends.
            full = poll(&p, 1, 200) == 0;
        }
    }
    ~FullAcceptQueue() { release(); }
    FullAcceptQueue(const FullAcceptQueue&) = delete;
    FullAcceptQueue& operator=(const FullAcceptQueue&) = delete;

    void release() {
        for (int fd : fds_) close(fd);
        // Emptying the list lets the destructor run after an explicit release(): closing the old
        // numbers again could hit descriptors opened since.
        fds_.clear();
    }

    bool full = false;

private:
    std::vector<int> fds_;
};

class SocketClientTest : public ::testing::Test {
protected:
    // The wait is static and so shared by all clients in the process; TearDown has to put it back
    // for later tests.
    void SetUp() override { SocketClient::setReceiveWaitForTesting(0.02); }
    void TearDown() override {
        SocketClient::setReceiveWaitForTesting(1.0);
        rc::resetSettings();
    }
};

TEST_F(SocketClientTest, ConstructedClientWaitsToConnectWithoutASocketOrThread) {
    LoopbackTcpServer server;
    Client c("127.0.0.1", server.port());
    EXPECT_TRUE(c->isWaitConnect());
    EXPECT_FALSE(server.accept(0.1));
    EXPECT_EQ(c->popReceivedMessage(), nullptr);
}

TEST_F(SocketClientTest, ConnectFailuresQueueOneRecord10001) {
    struct Case {
        std::string host;
        int port;
    };
    // 70000 does not fit a 16-bit port: cut down it would become 70000 - 65536 = 4464, a valid
    // port, so the client has to refuse the number as it stands.
    const std::vector<Case> cases = {
        {"127.0.0.1", closedLoopbackPort()},  // refused
        {"localhost", 80},                    // a name, not a dotted quad
        {"", 80},
        {"127.0.0.1", 0},
        {"127.0.0.1", 70000},
    };
    for (const Case& k : cases) {
        Client c(k.host, k.port);
        c->start();
        EXPECT_EQ(c.next(), errorRecord(10001)) << k.host << ":" << k.port;
        EXPECT_FALSE(c->isWaitConnect());
        // The state is read without waiting, so the client must be Closed before its error record
        // can be taken from the queue. The checks for 10002, 10003 and 10004 below rely on the
        // same order.
        EXPECT_EQ(c->getState(), SocketClient::Closed);
        c->stop(true);
        c->stop(true);
        EXPECT_EQ(c->popReceivedMessage(), nullptr) << k.host << ":" << k.port;
    }
}

TEST_F(SocketClientTest, ErrorRecordHasItsExactEighteenBytes) {
    Message* m = reel::constructErrorMessage(10003, "text");
    // The length is given because the literal begins with a zero byte and would otherwise end
    // there. The last four bytes are the code in big-endian order, 10003 = 0x2713; the text
    // argument leaves no trace in the record.
    EXPECT_EQ(bytesOf(m), std::string("\0\0\0\0\x01\xF6\0\0\0\0\0\0\x01\xF6\0\0\x27\x13", 18));
    m->release();
}

TEST_F(SocketClientTest, ConnectThatIsNeverAnsweredFailsAtTheTimeLimit) {
    LoopbackTcpServer server(0);
    FullAcceptQueue queue(server.port());
    ASSERT_TRUE(queue.full) << "could not fill the accept queue";

    rc::overrideSetting("socket_connect_timeout", "0.3");
    Client c("127.0.0.1", server.port());
    c->start();
    EXPECT_EQ(c.next(), errorRecord(10001));
    EXPECT_EQ(c->getState(), SocketClient::Closed);
    queue.release();
}

// A connect time limit that is not a plain number of seconds is a warning
// naming the key and the value, and the default (10 s) is used: "5s" is not
// read as 5.
TEST_F(SocketClientTest, ABadConnectTimeLimitIsAWarningAndTheDefaultIsUsed) {
    for (const char* value : {"5s", "0", "-1", "soon"}) {
        rc::overrideSetting("socket_connect_timeout", value);
        rc::test::LogCapture log;
        // This server answers, so the 10 s are not waited for; that the default applies is read
        // from the text of the warning.
        LoopbackTcpServer server;
        Client c("127.0.0.1", server.port());
        c->start();
        ASSERT_TRUE(server.accept()) << value;
        ASSERT_TRUE(waitFor([&] { return c->getState() == SocketClient::Connected; })) << value;
        const std::string line = std::string("Settings: \"socket_connect_timeout\" is \"") + value +
                                 "\", not a number of seconds above 0; 10 used";
        bool warned = false;
        // Text and priority both count: the same line logged at another level leaves warned false.
        for (const rc::test::LogLine& l : log.entries())
            if (l.text.find(line) != std::string::npos) warned = l.priority == RC_LOG_WARN;
        EXPECT_TRUE(warned) << value << ": no warning \"" << line << "\" in\n" << log.dump();
        c->stop(true);
    }
}

TEST_F(SocketClientTest, StopDuringAHangingConnectQueuesNothing) {
    LoopbackTcpServer server(0);
    FullAcceptQueue queue(server.port());
    ASSERT_TRUE(queue.full) << "could not fill the accept queue";
    Client c("127.0.0.1", server.port());
    c->start();
    // The connect cannot complete, and stop(true) has to end it without the 10001 record that
    // running into the time limit would queue.
    c->stop(true);
    EXPECT_EQ(c->getState(), SocketClient::Closed);
    EXPECT_EQ(c->popReceivedMessage(), nullptr);
    queue.release();
}

TEST_F(SocketClientTest, MessagesGivenBeforeTheConnectArriveInOrderAfterIt) {
    LoopbackTcpServer server;
    Client c("127.0.0.1", server.port());
    std::string a = frame(8, 1), b = frame(70, 2), d = frame(5, 3);
    c.send(a);
    c.send(b);
    c->start();
    // Given right after start(), while the connect may still be under way, so it must line up
    // behind the two messages already waiting.
    c.send(d);
    ASSERT_TRUE(server.accept());
    EXPECT_EQ(server.read(a.size() + b.size() + d.size()), a + b + d);
    ASSERT_TRUE(waitFor([&] { return c->getState() == SocketClient::Connected; }));
    std::string e = frame(33, 4);
    c.send(e);
    EXPECT_EQ(server.read(e.size()), e);
}

TEST_F(SocketClientTest, ManyLargeMessagesReachASlowReaderWhole) {
    LoopbackTcpServer server(8, 4096);
    Client c("127.0.0.1", server.port());
    c->start();
    ASSERT_TRUE(server.accept());
    std::string all;
    for (int i = 0; i < 60; ++i) {
        // Sizes run from 40000 to 40000 + 59 * 300 = 57700, each below the 61440 limit, and add up
        // to 2,931,000 bytes, so a part lost, repeated or swapped after a short write shows up.
        std::string f = frame(40000 + i * 300, i);
        all += f;
        c.send(f);
    }
    std::string got = server.read(all.size(), 30);
    // The sizes must match first, because std::mismatch walks the whole length of got through all.
    // Comparing inside EXPECT_TRUE makes a failure print an offset instead of megabytes of data.
    ASSERT_EQ(got.size(), all.size());
    EXPECT_TRUE(got == all) << "first difference at "
                            << std::mismatch(got.begin(), got.end(), all.begin()).first -
                                   got.begin();
}

TEST_F(SocketClientTest, MessageLargerThanTheSendBufferEndsWith10004) {
    LoopbackTcpServer server;
    Client c("127.0.0.1", server.port());
    c->start();
    ASSERT_TRUE(server.accept());
    c.send(frame(61441));
    EXPECT_EQ(c.next(), errorRecord(10004));
    EXPECT_EQ(c->getState(), SocketClient::Closed);
}

TEST_F(SocketClientTest, SendAfterStopIsDroppedAndStopTwiceReturns) {
    LoopbackTcpServer server;
    Client c("127.0.0.1", server.port());
    c->start();
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitFor([&] { return c->getState() == SocketClient::Connected; }));
    c->stop(true);
    c->stop(true);
    Message* m = new Message("late", 4);
    // The second reference keeps m alive for the check: sendMessage_ uses up one of the two, so 1
    // is left if the client let go at once and 2 if it still holds the message.
    m->retain();
    c->sendMessage_(m);
    EXPECT_EQ(m->referenceCount(), 1u) << "the client must destroy its reference at once";
    m->release();
    EXPECT_EQ(server.readAvailable(0.2), "");
}

TEST_F(SocketClientTest, StopReturnsWhileTheSendThreadIsBlockedOnAServerThatStoppedReading) {
    LoopbackTcpServer server(8, 4096);
    Client c("127.0.0.1", server.port());
    c->start();
    ASSERT_TRUE(server.accept());
    // Far more than the kernel buffers of both ends can hold.
    for (int i = 0; i < 400; ++i) c.send(frame(60000, i));
    // Of 400 * 60000 = 24,000,000 bytes the server takes 100,000, more than one whole message, and
    // then reads no more.
    ASSERT_TRUE(server.read(100000).size() == 100000);  // the sender is writing
    // stop(true) waits for the threads, so the blocked send has to be broken off first or this
    // call would not return.
    c->stop(true);
    EXPECT_EQ(c->getState(), SocketClient::Closed);
    EXPECT_EQ(c->popReceivedMessage(), nullptr) << "stopping is not a network failure";
}

TEST_F(SocketClientTest, ReceivedFramesAreQueuedWholeInArrivalOrder) {
    LoopbackTcpServer server;
    Client c("127.0.0.1", server.port());
    c->start();
    ASSERT_TRUE(server.accept());
    std::string slow = frame(25, 1);
    for (char ch : slow) server.write(std::string(1, ch));
    std::string a = frame(12, 2), b = frame(61440, 3), d = frame(9, 4);
    // One write carries two whole frames, the second of the largest accepted size, and three bytes
    // of a third: less than its four-byte length field, so its size is not yet known.
    server.write(a + b + d.substr(0, 3));
    EXPECT_EQ(c.next(), slow);
    EXPECT_EQ(c.next(), a);
    EXPECT_EQ(c.next(), b);
    c.settle();
    EXPECT_EQ(c->pickReceivedMessage(), nullptr);
    server.write(d.substr(3));
    // Waiting with pick works because it takes nothing off the queue; c.next() below still finds
    // the message.
    ASSERT_TRUE(waitFor([&] { return c->pickReceivedMessage() != nullptr; }));
    EXPECT_EQ(bytesOf(c->pickReceivedMessage()), d) << "pick leaves the message queued";
    EXPECT_EQ(c.next(), d);
    EXPECT_EQ(c->getState(), SocketClient::Connected);
}

TEST_F(SocketClientTest, ShortFrameWaitsUntilSevenBytesAreBuffered) {
    LoopbackTcpServer server;
    Client c("127.0.0.1", server.port());
    c->start();
    ASSERT_TRUE(server.accept());
    std::string five = frame(5, 1), next = frame(10, 2);
    server.write(five);
    c.settle();
    EXPECT_EQ(c->popReceivedMessage(), nullptr);
    // Now 5 + 2 = 7 bytes are buffered; the client must cut off just the first five and keep the
    // other two as the start of the next frame.
    server.write(next.substr(0, 2));
    EXPECT_EQ(c.next(), five);
    server.write(next.substr(2));
    EXPECT_EQ(c.next(), next);
}

TEST_F(SocketClientTest, BadLengthFieldsEndTheConnectionWith10002) {
    // 61441 is one above the limit, 0 and 2 are less than the four bytes of the length field
    // itself, which the length includes, and -5 has the top bit set.
    for (int bad : {61441, 0, 2, -5}) {
        LoopbackTcpServer server;
        Client c("127.0.0.1", server.port());
        c->start();
        ASSERT_TRUE(server.accept());
        std::string good = frame(7);
        // The bad field and abc make seven bytes, enough for the client to look at the length;
        // with fewer it would go on waiting, as in the test above.
        server.write(good + be32(bad) + "abc");
        EXPECT_EQ(c.next(), good) << bad;
        EXPECT_EQ(c.next(), errorRecord(10002)) << bad;
        EXPECT_EQ(c->getState(), SocketClient::Closed) << bad;
        c->stop(true);  // joins the receive thread: it has ended, not looped
        EXPECT_EQ(c->popReceivedMessage(), nullptr) << bad;
    }
}

TEST_F(SocketClientTest, ServerClosingQueues10003AfterTheFramesBeforeIt) {
    LoopbackTcpServer server;
    Client c("127.0.0.1", server.port());
    c->start();
    ASSERT_TRUE(server.accept());
    std::string f = frame(20);
    server.write(f);
    server.closeConnection();
    EXPECT_EQ(c.next(), f);
    EXPECT_EQ(c.next(), errorRecord(10003));
    EXPECT_EQ(c->getState(), SocketClient::Closed);
}

struct Receiver : rc::Object {
    std::vector<std::string> got;
    void onMessage(Message* m) { got.push_back(bytesOf(m)); }
};

TEST_F(SocketClientTest, DispatchCallsTheTargetOnlyWhenOneIsSet) {
    // The client is not started, so no connection is involved; the result is read straight after
    // each call, so dispatch has to call the target before it returns.
    SocketClient* client = new SocketClient("127.0.0.1", 1);
    Message* m = new Message("abcd", 4);
    client->dispatchReceivedMessage(m);  // logs, calls nothing
    Receiver* r = new Receiver;
    client->setTarget(r, static_cast<reel::SEL_MessageHandler>(&Receiver::onMessage));
    client->dispatchReceivedMessage(m);
    EXPECT_EQ(r->got, std::vector<std::string>{"abcd"});
    m->release();
    r->release();
    client->stop(true);
    client->release();
}

// Idle warnings measured on a manual clock. Each row moves the clock to
// `at` seconds after the connect, optionally lets the server send one byte
// then, and names the warning expected (0 for none).
TEST_F(SocketClientTest, IdleWarningsEscalateWithTheirSpacingAndBytesResetTheSilence) {
    auto clock = std::make_shared<rc::ManualClock>(1000.0);
    // Installed and declared before the client, so the client reads manual time from its start and
    // is destroyed while the clock is still in place.
    rc::ScopedTestClock installed(clock);
    LoopbackTcpServer server;
    Client c("127.0.0.1", server.port());
    c->start();
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitFor([&] { return c->getState() == SocketClient::Connected; }));
    c.settle();

    struct Step {
        double at;
        bool byte;
        int warning;
    };
    // After the byte at 110 the silence is the time minus 110: 232 gives 122 s (10005), 293 gives
    // 183 and 354 gives 244 (10006), 415 gives 305 (10007). The spacing counts from the last
    // warning: 231 is 60 s after 171 and stays quiet, 232 is 61 s after it.
    const std::vector<Step> steps = {
        {60, false, 0},      {61, false, 10005},   // more than 60 s of silence
        {100, false, 0},                           // too soon after the last warning
        {110, true, 0},                            // a byte: the silence starts again
        {122, false, 0},                           // spacing passed, silence only 12 s
        {171, false, 10005},                       // 61 s of silence
        {231, false, 0},     {232, false, 10005},  // 60 s spacing is not enough
        {293, false, 10006},                       // silence 183 s
        {354, false, 10006}, {415, false, 10007},  // silence 305 s
        {476, false, 10007},
    };
    for (const Step& s : steps) {
        clock->advance(1000.0 + s.at - clock->now());
        // A lone byte is less than a frame, so it ends the silence without queueing a message that
        // the checks below would trip over.
        if (s.byte) server.write("x");
        c.settle();
        Message* m = c->popReceivedMessage();
        if (s.warning == 0) {
            EXPECT_EQ(m, nullptr) << "at " << s.at;
        } else {
            EXPECT_TRUE(m && bytesOf(m) == errorRecord(s.warning)) << "at " << s.at;
        }
        EXPECT_EQ(c->popReceivedMessage(), nullptr) << "at " << s.at;
        if (m) m->release();
    }
    EXPECT_EQ(c->getState(), SocketClient::Connected) << "warnings keep the connection";
}

TEST_F(SocketClientTest, IdleCheckSwitchedOffQueuesNoWarnings) {
    auto clock = std::make_shared<rc::ManualClock>(1000.0);
    rc::ScopedTestClock installed(clock);
    LoopbackTcpServer server;
    Client c("127.0.0.1", server.port());
    c->start();
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitFor([&] { return c->getState() == SocketClient::Connected; }));
    c.settle();
    // This flag is global; it is switched after the last ASSERT, so an early return cannot leave
    // the checks off for other tests.
    reel::g_bcheckReceivedMessage = false;
    clock->advance(400);
    c.settle();
    reel::g_bcheckReceivedMessage = true;
    EXPECT_EQ(c->popReceivedMessage(), nullptr);
    // Counted from the connect the silence would be 400 + 61 = 461 s and, by the steps of the test
    // above, bring 10007; 10005 shows that the count moved on while the checks were off.
    clock->advance(61);
    c.settle();
    EXPECT_EQ(c.next(), errorRecord(10005)) << "the silence counts from the last check";
}

}  // namespace
}  // namespace rc::test
