// One TCP connection to the game server, run by two threads of its own: a
// send thread that connects and then writes queued messages, and a receive
// thread that reads the stream, cuts it into length-prefixed frames and queues
// each frame as a Message. Failures and long silences become 18-byte error
// records queued like frames, so the owner sees one ordered stream.
//
// Threads: the owner's thread (the main thread) calls the constructor,
// start, sendMessage_, popReceivedMessage, pickReceivedMessage, stop and the
// destructor. queueMutex guards both queues; wakeMutex and wakeCondition wake
// the send thread; lock order is queueMutex before wakeMutex. The owner calls
// stop before destroying the client.
#pragma once

#include <pthread.h>

#include <atomic>
#include <deque>
#include <string>

#include "platform/engine/base/Object.h"
#include "sources/codecs/ByteBuffer.h"
#include "sources/net/Message.h"

namespace reel {

// Switches the receive thread's idle warnings on; initially true.
extern std::atomic<bool> g_bcheckReceivedMessage;

// A member function of the callback target that takes one received message.
typedef void (rc::Object::*SEL_MessageHandler)(Message*);

// Error codes of the error records.
enum SocketError {
    kSocketConnectFailed = 10001,
    kSocketReceiveFailed = 10002,
    kSocketServerClosed = 10003,
    kSocketSendFailed = 10004,
    kSocketIdle60 = 10005,
    kSocketIdle180 = 10006,
    kSocketIdle300 = 10007,
};

// A new 18-byte error record for `code` (int 0, short 502, long 502, int
// code, big-endian); prints "<text>] \n" to standard output. Caller owns it.
Message* constructErrorMessage(int code, const char* text);

class SocketClient : public rc::Object {
public:
    enum State { WaitConnect = 0, Connected = 1, Closed = 2 };
    static const int kBufferSize = 61440;

    // Keeps a copy of `host` (a dotted-quad IPv4 address) and `port`. Opens
    // no socket and starts no thread.
    SocketClient(const std::string& host, int port);
    // Closes the socket and destroys every queued message. Does not stop the
    // threads: call stop() first.
    ~SocketClient() override;

    // Starts the send thread once; it connects, then sends. Later calls do
    // nothing.
    void start();
    bool isWaitConnect() const { return state.load() == WaitConnect; }
    int getState() const { return state.load(); }

    // Connects synchronously with the time limit of the setting
    // "socket_connect_timeout" (seconds, default 10); true on success. Runs on
    // the send thread.
    bool connectServer();

    // Takes ownership of `message` and queues it for the send thread; after
    // the client has closed it is destroyed unsent.
    void sendMessage_(Message* message);
    // Takes ownership of `message` and appends it to the receive queue.
    void pushReceivedMessage(Message* message);
    // The oldest received message, removed from the queue (the caller owns
    // it), or null.
    Message* popReceivedMessage();
    // The oldest received message, left in the queue (the client still owns
    // it), or null.
    Message* pickReceivedMessage();

    // The callback that dispatchReceivedMessage calls; `target` is not retained.
    void setTarget(rc::Object* target, SEL_MessageHandler selector);
    void dispatchReceivedMessage(Message* message);

    // Closes the connection state and returns once both threads have ended:
    // within about a second, also while the send thread is blocked writing
    // to a server that stopped reading. `flag` is not used. The descriptor
    // stays open until the destructor. Safe to call more than once.
    void stop(bool flag);

    // Test knobs: the receive thread's longest wait for bytes (1 s), and the
    // number of waits that ended without bytes, each followed by one idle check.
    static void setReceiveWaitForTesting(double seconds);
    unsigned long idleChecksForTesting() const { return idleChecks_.load(); }

private:
    static void* ThreadSendMessage(void* self);
    static void* ThreadReceiveMessage(void* self);
    void runSendThread();
    void runReceiveThread();
    bool sendQueueEmpty();
    // Writes the send buffer (draining shape) with one send call; false on a
    // write failure. Leaves the unsent rest at the front in filling shape.
    bool writeSendBuffer();
    void checkIdle(double& lastReceive, double& lastWarning);
    // Ends the connection with an error record, unless stop() caused it.
    void fail(int code, const std::string& text);
    std::string connectFailureText() const;

    std::atomic<int> socketFd;
    std::string host;
    int port;
    ByteBuffer receiveBuffer;
    ByteBuffer sendBuffer;
    std::deque<Message*> sendQueue;
    std::deque<Message*> receiveQueue;
    std::atomic<int> state;
    bool receiveThreadStarted;
    pthread_t receiveThread;
    bool sendThreadStarted;
    pthread_t sendThread;
    pthread_mutex_t wakeMutex;
    pthread_cond_t wakeCondition;
    pthread_mutex_t queueMutex;
    SEL_MessageHandler pSelector;
    rc::Object* pTarget;

    // Set by stop(): failures it causes (an aborted connect, a write or read
    // ended by shutting the socket down) queue no error record.
    std::atomic<bool> stopping_{false};
    // A wake-up signalled while the send thread was not waiting; guarded by
    // wakeMutex, so a signal between its queue check and its wait is not lost.
    bool wakePending_ = false;
    bool sendJoined_ = false;
    bool receiveJoined_ = false;
    std::atomic<unsigned long> idleChecks_{0};
};

}  // namespace reel
