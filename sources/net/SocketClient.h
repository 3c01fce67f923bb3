// One TCP connection to the game server, run by two threads of its own: a
// send thread that connects and then writes queued messages, and a receive
// thread that reads the stream, cuts it into length-prefixed frames and queues
// each frame as a Message. Failures and long silences become 18-byte error
// records queued like frames, so the owner sees one ordered stream.
//
// Per read, the receive thread gathers the frames cut from it and their
// console lines, writes the lines with one call and queues the frames under
// one lock, left in the block they were read into (no message per frame).
// The owner takes every waiting frame under one lock too, as they lie
// (takeReceived, handing spent blocks back).
//
// Bounds: the bytes waiting in the send queue are capped by the setting
// "socket_send_queue_limit" (bytes, default 64 MiB); a message that would pass
// it is dropped and the first one dropped after an accepted one queues the
// record kSocketSendQueueFull, the connection staying up. stop() wakes the
// send thread through a pipe it polls and ends the receive thread's wait in
// recv by shutting the socket's read side down, so it returns within
// milliseconds.
//
// Threads: the owner's thread (the main thread) calls the constructor,
// start, sendMessage_, popReceivedMessage, pickReceivedMessage,
// takeReceived, stop and the destructor. queueMutex
// guards both queues and the spares; wakeMutex and wakeCondition wake the send
// thread; lock order is queueMutex before wakeMutex. The owner calls stop
// before destroying the client.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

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
    // A message dropped because the send queue held its bound already; the
    // connection stays up. Text: "发送队列已满，消息未发送！".
    kSocketSendQueueFull = 10008,
};

// Default of the setting "socket_send_queue_limit": bytes that may wait in
// the send queue.
const size_t kDefaultSendQueueLimit = 64u << 20;

// The owner's share of the receive queue, filled by SocketClient::takeReceived:
// frames still in their read's block, and messages (error records), oldest
// first. Main thread only.
class ReceivedFrames {
public:
    ReceivedFrames() = default;
    ReceivedFrames(const ReceivedFrames&) = delete;
    ReceivedFrames& operator=(const ReceivedFrames&) = delete;
    // Destroys what is left, blocks included.
    ~ReceivedFrames() { clear(); }

    bool empty() const { return units_.empty(); }
    // Removes the oldest item. A frame: *data and *length describe its bytes
    // (valid until the next take), *message is null. A message: *message
    // (the caller owns it). False when there is none.
    bool pop(const char** data, int* length, Message** message);
    // Destroys everything held.
    void clear();

private:
    friend class SocketClient;
    // One read's frames (block) or one message.
    struct Unit {
        FrameBlock* block;
        Message* message;
    };
    std::deque<Unit> units_;
    // Blocks whose frames were all delivered, for the client to reuse.
    std::vector<FrameBlock*> spent_;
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
    // the client has closed it is destroyed unsent. When the queue's bytes
    // would pass the send-queue bound it is destroyed unsent too, and the
    // first such drop after an accepted message queues a 10008 record.
    void sendMessage_(Message* message);
    // Takes ownership of `message` and appends it to the receive queue.
    void pushReceivedMessage(Message* message);
    // The oldest received message, removed from the queue (the caller owns
    // it), or null.
    Message* popReceivedMessage();
    // The oldest received message, left in the queue (the client still owns
    // it), or null.
    Message* pickReceivedMessage();
    // Under one lock: moves everything received, oldest first, to the end of
    // `into`, frames left in their blocks, and takes back its spent blocks
    // for reuse. Costs no allocation per frame.
    void takeReceived(ReceivedFrames& into);

    // The callback that dispatchReceivedMessage calls; `target` is not retained.
    void setTarget(rc::Object* target, SEL_MessageHandler selector);
    void dispatchReceivedMessage(Message* message);

    // Closes the connection state and returns once both threads have ended:
    // within milliseconds, also while the send thread waits to write to a
    // server that stopped reading. `flag` is not used. The descriptor stays
    // open until the destructor. Safe to call more than once.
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
    // Writes the whole send buffer (draining shape), waiting for room in a
    // poll that closing the client ends. Failed: a write error (errno set);
    // Closed: the client closed meanwhile. Leaves any unsent rest at the
    // front in filling shape.
    enum class WriteResult { Written, Failed, Closed };
    WriteResult writeSendBuffer();
    // Appends `message` to the receive queue and marks it; the caller holds
    // no lock.
    void queueMessage(Message* message);
    // The receive thread's hand-over of a read's block; answers a spare block
    // for a later read, or null. Takes queueMutex once.
    FrameBlock* queueBlock(FrameBlock* block);
    // Keeps an emptied block for reuse, or destroys it past the bound. Under
    // queueMutex.
    void spareBlock(FrameBlock* block);
    Message* frameOfFrontBlock();
    // Marks the receive queue as holding something, after the lock is let go
    // so that an owner polling the mark does not then wait for the lock.
    void markReceived() { receiveWaiting_.store(true, std::memory_order_release); }
    // Makes the wake pipe readable for good, so the send thread's polls
    // return, and ends the receive thread's wait.
    void wakeThreads();
    void markSendThreadExited();
    void checkIdle(double& lastReceive, double& lastWarning);
    // Ends the connection with an error record, unless stop() caused it.
    void fail(int code, const std::string& text);
    std::string connectFailureText() const;

    std::atomic<int> socketFd;
    std::string host;
    int port;
    ByteBuffer sendBuffer;
    std::deque<Message*> sendQueue;
    std::deque<ReceivedFrames::Unit> receiveQueue;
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
    // Set by the receive thread as it starts: from then on closing the client
    // shuts the socket's read side down to end its wait.
    std::atomic<bool> readerRunning_{false};

    // Read end polled by the send thread, write end written once on closing;
    // -1 when no pipe could be made (stop then waits out its polls).
    int wakePipe_[2] = {-1, -1};
    // Send-queue bound; sendQueueBytes_ and sendOverflowReported_ are
    // guarded by queueMutex.
    size_t sendQueueLimit_;
    size_t sendQueueBytes_ = 0;
    bool sendOverflowReported_ = false;
    // Spent blocks handed back by the owner, for reuse; guarded by
    // queueMutex.
    std::vector<FrameBlock*> spareBlocks_;
    // Whether receiveQueue may hold anything: set after each queuing, cleared
    // under queueMutex by a take that empties the queue; read without the
    // lock by the takes. On a cache line of its own, as the owner may poll it
    // in a loop while the receive thread works beside it.
    alignas(64) std::atomic<bool> receiveWaiting_{false};
    // Set by the send thread as it ends, so stop() can wait for it with a
    // time limit before it joins.
    alignas(64) pthread_mutex_t exitMutex_;
    pthread_cond_t exitCondition_;
    bool sendExited_ = false;
};

}  // namespace reel
