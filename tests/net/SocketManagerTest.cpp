// The socket manager as scripts use it: real Lua through the binding,
// against real loopback TCP servers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sources/net/LuaSocketManager.h"
#include "sources/net/SocketClient.h"
#include "sources/net/SocketManager.h"
#include "tests/net/LoopbackTcp.h"
#include "tests/net/ScriptNetTest.h"

namespace rc::test {
namespace {

using reel::SocketClient;
using reel::SocketManager;

// Drives the socket manager from Lua and checks both ends: what the script's handler receives and
// what a loopback server reads. SetUp opens an engine with the binding and defines m, got and
// keep, so each message delivered to keep becomes one more entry of got. Incoming frames are
// queued by the client's receive thread and reach the handler when the script calls
// popReceivedData, which is why tests settle or wait before they poll. The manager is one instance
// for the whole process, so a stopped client from one test is still there when the next begins.
class SocketManagerTest : public ScriptNetTest {
protected:
    void SetUp() override {
        SocketClient::setReceiveWaitForTesting(0.02);
        openEngine(luaopen_LuaSocketManager);
        run("m = SocketManager:getInstance()\n"
            "got = {}\n"
            "function keep(bytes) got[#got + 1] = bytes end\n");
    }
    void TearDown() override {
        // Stopped before the base class's TearDown runs, while the fixture's engine is still up.
        SocketManager::getInstance()->stop();
        SocketClient::setReceiveWaitForTesting(1.0);
        ScriptNetTest::TearDown();
    }

    // Null until the first startSocket in the process. connect() and settle() use it unchecked, so
    // a socket must have been started before settle() is called.
    SocketClient* client() const { return SocketManager::getInstance()->currentClient(); }
    int delivered() { return std::stoi(eval("#got")); }
    // Starts the manager on `server` with the handler `keep` and accepts.
    void connect(LoopbackTcpServer& server) {
        setGlobal("PORT", server.port());
        run("m:startSocket('127.0.0.1', PORT, keep)");
        // A failed ASSERT leaves this helper but not the calling test, which then runs on and
        // reports further failures; the first one is the one to read.
        ASSERT_TRUE(server.accept());
        ASSERT_TRUE(waitFor([&] { return client()->getState() == SocketClient::Connected; }));
    }
    // Waits until the receive thread has handled everything sent so far.
    void settle() {
        unsigned long start = client()->idleChecksForTesting();
        // A check already under way when start was read may have looked at the socket too early.
        // The second one after it began later, so two are awaited.
        ASSERT_TRUE(waitFor([&] { return client()->idleChecksForTesting() >= start + 2; }));
    }
    // Polls from the script until `count` messages were delivered.
    bool pollUntil(int count) {
        // A poll delivers at most one message, so when fewer than count have arrived the loop
        // stops at exactly count and leaves the rest queued.
        return waitFor([&] {
            run("m:popReceivedData()");
            return delivered() >= count;
        });
    }
};

// Runs first in this binary: nothing has started a socket yet.
TEST_F(SocketManagerTest, CallsBeforeAnyStartSocketDoNothing) {
    if (client()) GTEST_SKIP() << "a client exists already";
    run("m:sendMessage('abcd', 4)\n"
        "m:stop()\n"
        "r = m:popReceivedData()\n");
    EXPECT_EQ(eval("r"), "<nil>");
    EXPECT_EQ(delivered(), 0);
}

TEST_F(SocketManagerTest, GetInstanceAnswersTheOneInstanceTyped) {
    EXPECT_EQ(eval("tolua.type(m)"), "SocketManager");
    EXPECT_EQ(eval("tostring(rawequal(m, SocketManager:getInstance()))"), "true");
}

// The per-frame poll is registered once, holding the class table for the
// self check of its fast path.
TEST_F(SocketManagerTest, PollHoldsTheClassTableForItsFastPath) {
    // rawget bypasses inheritance, so the function must be registered in the class table itself;
    // select(2, ...) drops the upvalue's name and keeps its value.
    run("f = rawget(SocketManager, 'popReceivedData')\n"
        "up = select(2, debug.getupvalue(f, 1))\n");
    EXPECT_EQ(eval("type(f)"), "function");
    EXPECT_EQ(eval("tostring(rawequal(up, SocketManager))"), "true");
    EXPECT_EQ(eval("tostring(rawequal(up, getmetatable(m)))"), "true");
}

TEST_F(SocketManagerTest, EachPollDeliversOneMessageInArrivalOrderThenNil) {
    LoopbackTcpServer server;
    connect(server);
    // The second frame is built by hand to carry zero bytes: its length field says 12, the four
    // bytes of the field plus the eight that follow. A conversion that stopped at a zero would cut
    // it short.
    std::vector<std::string> frames = {frame(9, 1), be32(12) + std::string("\0a\0b\0\0c\0", 8),
                                       frame(200, 3)};
    server.write(frames[0] + frames[1] + frames[2]);
    settle();
    // select('#') counts results even when they are nil, so each entry pairs the number of values
    // returned with the messages delivered so far. The fourth poll finds the queue empty: still
    // one value, still three messages, hence 1:3 twice.
    run("counts = {}\n"
        "for i = 1, 4 do\n"
        "  local n = select('#', m:popReceivedData())\n"
        "  counts[i] = n .. ':' .. #got\n"
        "end\n"
        "last = m:popReceivedData()\n");
    EXPECT_EQ(eval("table.concat(counts, ' ')"), "1:1 1:2 1:3 1:3");
    EXPECT_EQ(eval("last"), "<nil>");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(eval("got[" + std::to_string(i + 1) + "]"), frames[i]) << i;
}

TEST_F(SocketManagerTest, SendMessageCopiesTheBytesAndClipsTheLength) {
    LoopbackTcpServer server;
    connect(server);
    std::string zeroOne;
    for (int i = 0; i < 40; ++i) zeroOne += std::string("\0\1", 2);
    struct Case {
        const char* call;
        std::string sent;
    };
    // A length past the end is cut to the string: 100 becomes 6. A fraction is dropped: 2.9
    // becomes 2. 4294967296 + 3 must also give 6; squeezed into 32 bits it would wrap to 3 and
    // send only abc.
    const std::vector<Case> cases = {
        // The string is dropped and collected right after the call.
        {"local s = string.rep('\\0\\1', 40); m:sendMessage(s, #s); s = nil; collectgarbage()",
         zeroOne},
        {"m:sendMessage('abcdef', 100)", "abcdef"},
        {"m:sendMessage('abcdef', 2.9)", "ab"},
        {"m:sendMessage('abcdef', 4294967296 + 3)", "abcdef"},
    };
    for (const Case& k : cases) {
        run(k.call);
        // All cases share one connection and read just the bytes they expect, so a surplus byte
        // from one call would spoil the next case or the empty read at the end.
        EXPECT_EQ(server.read(k.sent.size(), 5), k.sent) << k.call;
    }
    run("m:sendMessage('abc', -1)");
    EXPECT_EQ(server.readAvailable(0.1), "") << "a negative length sends nothing";
}

TEST_F(SocketManagerTest, HostNameInsteadOfADottedQuadEndsIn10001OnTheFirstPollAfterIt) {
    run("m:startSocket('localhost', 80, keep)");
    // Waits in C++ without taking the record, so the single poll that follows must be the one that
    // delivers it.
    ASSERT_TRUE(waitFor([&] { return client()->pickReceivedMessage() != nullptr; }));
    run("m:popReceivedData()");
    ASSERT_EQ(delivered(), 1);
    EXPECT_EQ(eval("got[1]"), errorRecord(10001));
}

TEST_F(SocketManagerTest, UnreachableServerReachesTheHandlerAsOneRecord) {
    setGlobal("PORT", closedLoopbackPort());
    run("m:startSocket('127.0.0.1', PORT, keep)");
    ASSERT_TRUE(pollUntil(1));
    EXPECT_EQ(eval("got[1]"), errorRecord(10001));
    run("m:popReceivedData()");
    EXPECT_EQ(delivered(), 1);
}

TEST_F(SocketManagerTest, StopKeepsQueuedMessagesAndDropsLaterSends) {
    LoopbackTcpServer server;
    connect(server);
    std::string f = frame(30, 5);
    server.write(f);
    settle();
    run("m:stop()\nm:sendMessage('late', 4)\nm:popReceivedData()");
    ASSERT_EQ(delivered(), 1);
    EXPECT_EQ(eval("got[1]"), f);
    EXPECT_EQ(server.readAvailable(0.1), "");
}

TEST_F(SocketManagerTest, StartingAgainStopsAndDestroysTheOldClientAndReleasesItsHandler) {
    LoopbackTcpServer first, second;
    // Handler ids count up, so the one startSocket makes comes right after a probe's.
    int firstHandler = handlerFor("function() end") + 1;
    connect(first);
    // Confirms the guessed id while the first handler is in use; with a wrong guess the check
    // after the second connect would pass without proving anything.
    ASSERT_TRUE(engine->hasHandler(firstHandler));
    connect(second);
    EXPECT_FALSE(engine->hasHandler(firstHandler)) << "the replaced handler is released";
    EXPECT_EQ(first.read(1, 5), "") << "the old connection is closed";
    std::string f = frame(11, 2);
    second.write(f);
    ASSERT_TRUE(pollUntil(1));
    EXPECT_EQ(eval("got[1]"), f);
}

TEST_F(SocketManagerTest, SetLuaHandlerSendsTheNextMessageToTheNewHandler) {
    LoopbackTcpServer server;
    connect(server);
    std::string a = frame(8, 1), b = frame(8, 2);
    server.write(a + b);
    // Both messages are queued before the handler changes, so b reaching the new one shows that
    // the handler is chosen at delivery and not on arrival.
    settle();
    run("m:popReceivedData()\n"
        "other = {}\n"
        "m:setLuaHandler(function(bytes) other[#other + 1] = bytes end)\n"
        "m:popReceivedData()\n");
    EXPECT_EQ(eval("got[1]"), a);
    EXPECT_EQ(delivered(), 1);
    EXPECT_EQ(eval("other[1]"), b);
}

TEST_F(SocketManagerTest, ArgumentErrorsNameTheFunction) {
    struct Case {
        const char* code;
        const char* error;
    };
    // The first row calls with a dot, so no self is passed at all. Too few, too many and wrongly
    // typed arguments get one text, a nil self another.
    const std::vector<Case> cases = {
        {"SocketManager.getInstance()", "#ferror in function 'getInstance'."},
        {"SocketManager:getInstance(1)", "#ferror in function 'getInstance'."},
        {"m:startSocket({}, 1, keep)", "#ferror in function 'startSocket'."},
        {"m:startSocket('127.0.0.1', 'x', keep)", "#ferror in function 'startSocket'."},
        {"m:startSocket('127.0.0.1', 1, nil)", "#ferror in function 'startSocket'."},
        {"m:startSocket('127.0.0.1', 1, keep, 5)", "#ferror in function 'startSocket'."},
        {"m:sendMessage('abc')", "#ferror in function 'sendMessage'."},
        {"m:sendMessage('abc', 3, 3)", "#ferror in function 'sendMessage'."},
        {"m:stop(1)", "#ferror in function 'stop'."},
        {"m:setLuaHandler(nil)", "#ferror in function 'setLuaHandler'."},
        {"m:setLuaHandler('f')", "#ferror in function 'setLuaHandler'."},
        {"m:popReceivedData(true)", "#ferror in function 'popReceivedData'."},
        {"SocketManager.startSocket(nil, '127.0.0.1', 1, keep)",
         "invalid 'self' in function 'startSocket'"},
        {"SocketManager.sendMessage(nil, 'a', 1)", "invalid 'self' in function 'sendMessage'"},
        {"SocketManager.stop(nil)", "invalid 'self' in function 'stop'"},
        {"SocketManager.setLuaHandler(nil, keep)", "invalid 'self' in function 'setLuaHandler'"},
        {"SocketManager.popReceivedData(nil)", "invalid 'self' in function 'popReceivedData'"},
    };
    for (const Case& k : cases) EXPECT_EQ(errorOf(k.code), k.error) << k.code;
}

}  // namespace
}  // namespace rc::test
