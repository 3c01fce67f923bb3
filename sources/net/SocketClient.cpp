#include "sources/net/SocketClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/engine/log/Log.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/time/Clock.h"
#include "sources/codecs/MyLock.h"
#include "sources/net/FrameCutter.h"

namespace reel {

std::atomic<bool> g_bcheckReceivedMessage{true};

namespace {

std::atomic<double> g_receiveWait{1.0};

// How long stop() lets the send thread finish on its own before it shuts the
// socket down. The send thread never blocks outside a poll that stop() wakes,
// so this is only a guard.
const long kStopGraceMillis = 200;

// Spent blocks kept for reuse (about 1 MiB).
const size_t kSpareBlocks = 16;

const char kSendQueueFullText[] = "发送队列已满，消息未发送！";

std::string systemErrorText(int error) {
    char scratch[256];
    const char* text = strerror_r(error, scratch, sizeof scratch);
    return text ? text : "";
}

size_t sendQueueLimit() {
    const double bytes = rc::numberSetting("socket_send_queue_limit");
    if (bytes >= 1e18) return static_cast<size_t>(-1);
    return static_cast<size_t>(bytes);
}

// Appends `value` in decimal, as printf's %d writes it. The receive
// thread's lines are built with these rather than printf, once per frame.
void appendInt(std::string& out, int value) {
    char digits[12];
    char* end = digits + sizeof digits;
    char* p = end;
    unsigned magnitude =
        value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) *--p = '-';
    out.append(p, static_cast<size_t>(end - p));
}

template <size_t N>
void appendText(std::string& out, const char (&text)[N]) {
    out.append(text, N - 1);
}

// Writes one read's lines to standard output with one write, past stdio's
// lock, which the main thread takes for every frame it delivers. The receive
// thread flushes stdio after its own rare printf lines, so its lines keep
// their order.
void writeLines(const std::string& lines) {
    const char* p = lines.data();
    size_t left = lines.size();
    while (left > 0) {
        ssize_t n = write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // no standard output: the lines are dropped
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// Takes `n` bytes, looked at before with MSG_PEEK, off the socket; they are
// there already, so this never waits. MSG_TRUNC spares the copy where the
// kernel supports it; `scratch` (n bytes or more) takes it elsewhere. False,
// with `error` set, when the socket fails meanwhile.
bool discardPeeked(int fd, char* scratch, size_t n, int& error) {
    while (n > 0) {
        ssize_t got = recv(fd, scratch, n, MSG_TRUNC | MSG_DONTWAIT);
        if (got == -1 && errno == EINTR) continue;
        if (got <= 0) {
            error = got == 0 ? ECONNRESET : errno;
            return false;
        }
        n -= static_cast<size_t>(got);
    }
    return true;
}

double connectTimeLimit() { return rc::numberSetting("socket_connect_timeout"); }

// Connects `fd` to `address`, giving up after `seconds` or as soon as
// `stopping` is set (`wakeFd` turns readable then). On failure errno holds
// the reason (ETIMEDOUT for the time limit, ECANCELED for a stop). The socket
// is blocking again afterwards.
bool connectWithTimeLimit(int fd, const sockaddr_in& address, double seconds,
                          const std::atomic<bool>& stopping, int wakeFd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags == -1 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) return false;
    int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int error = result == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        using Steady = std::chrono::steady_clock;
        Steady::time_point deadline =
            Steady::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
        error = ETIMEDOUT;
        for (;;) {
            if (stopping.load()) {
                error = ECANCELED;
                break;
            }
            long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now())
                    .count();
            if (left <= 0) break;
            pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            // Short slices as well, in case there is no wake pipe.
            int ready = poll(p, 2, static_cast<int>(left < 100 ? left : 100));
            if (ready < 0 && errno != EINTR) {
                error = errno;
                break;
            }
            if (ready > 0 && p[0].revents == 0) continue;  // woken: the stop check ends it
            if (ready > 0) {
                socklen_t size = sizeof error;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == -1) error = errno;
                break;
            }
        }
    }
    fcntl(fd, F_SETFL, flags);
    errno = error;
    return error == 0;
}

}  // namespace

Message* constructErrorMessage(int code, const char* text) {
    ByteBuffer scratch(1024);
    scratch.putInt(0);
    scratch.putShort(502);
    scratch.putLong(502);
    scratch.putInt(code);
    Message* message = new Message(scratch.getBuffer(), scratch.getPosition());
    std::printf("%s] \n", text);
    return message;
}

SocketClient::SocketClient(const std::string& host, int port)
    : socketFd(-1),
      host(host),
      port(port),
      sendBuffer(kBufferSize),
      state(WaitConnect),
      receiveThreadStarted(false),
      receiveThread(),
      sendThreadStarted(false),
      sendThread(),
      pSelector(nullptr),
      pTarget(nullptr),
      sendQueueLimit_(sendQueueLimit()) {
    // Held only for a few pointer moves: a thread that finds it taken spins
    // briefly rather than sleeping and having to be woken.
    pthread_mutexattr_t adaptive;
    pthread_mutexattr_init(&adaptive);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
    pthread_mutexattr_settype(&adaptive, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
    pthread_mutex_init(&queueMutex, &adaptive);
    pthread_mutexattr_destroy(&adaptive);
    pthread_mutex_init(&wakeMutex, nullptr);
    pthread_cond_init(&wakeCondition, nullptr);
    pthread_mutex_init(&exitMutex_, nullptr);
    pthread_condattr_t monotonic;
    pthread_condattr_init(&monotonic);
    pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
    pthread_cond_init(&exitCondition_, &monotonic);
    pthread_condattr_destroy(&monotonic);
    if (pipe(wakePipe_) == 0) {
        for (int fd : wakePipe_) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    } else {
        rc::log("SocketClient: pipe: %s\n", systemErrorText(errno).c_str());
        wakePipe_[0] = wakePipe_[1] = -1;
    }
}

SocketClient::~SocketClient() {
    state = Closed;
    int fd = socketFd.exchange(-1);
    if (fd != -1) close(fd);
    pthread_mutex_destroy(&wakeMutex);
    pthread_cond_destroy(&wakeCondition);
    pthread_mutex_destroy(&queueMutex);
    pthread_mutex_destroy(&exitMutex_);
    pthread_cond_destroy(&exitCondition_);
    for (int wake : wakePipe_)
        if (wake != -1) close(wake);
    for (const ReceivedFrames::Unit& u : receiveQueue) {
        delete u.block;
        if (u.message) u.message->release();
    }
    for (Message* m : sendQueue) m->release();
    for (FrameBlock* b : spareBlocks_) delete b;
}

void SocketClient::start() {
    if (sendThreadStarted) return;
    if (pthread_create(&sendThread, nullptr, ThreadSendMessage, this) == 0) {
        sendThreadStarted = true;
        return;
    }
    // Without a send thread nothing would ever connect; say so once.
    state = Closed;
    std::string text = connectFailureText();
    pushReceivedMessage(constructErrorMessage(kSocketConnectFailed, text.c_str()));
    rc::log("[SocketClient::start()][connect failed][error:%s] \n", text.c_str());
}

bool SocketClient::connectServer() {
    if (host.empty() || port == 0) return false;
    rc::log("[SocketClient::Connect()] [ host:%s,port:%d ] \n", host.c_str(), port);
    in_addr address{};
    bool parsed =
        host.find('\0') == std::string::npos && inet_pton(AF_INET, host.c_str(), &address) == 1;
    int old = socketFd.exchange(-1);
    if (old != -1) close(old);
    if (!parsed) {
        rc::log("socket connect error: host \"%s\" is not a dotted-quad IPv4 address\n",
                host.c_str());
        return false;
    }
    if (port < 0 || port > 65535) {
        rc::log("socket connect error: port %d is outside 1-65535\n", port);
        return false;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd == -1) {
        rc::log("socket connect error! errno=%d\n", errno);
        return false;
    }
    socketFd = fd;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = address;
    target.sin_port = htons(static_cast<uint16_t>(port));
    if (!connectWithTimeLimit(fd, target, connectTimeLimit(), stopping_, wakePipe_[0])) {
        rc::log("socket connect error:%d\n", errno);
        return false;
    }
    if (!receiveThreadStarted) {
        if (pthread_create(&receiveThread, nullptr, ThreadReceiveMessage, this) != 0) {
            rc::log("pthread_create error!\n");
            return false;
        }
        receiveThreadStarted = true;
    }
    // A stop() during the connect has already closed the state for good.
    int expected = WaitConnect;
    if (!state.compare_exchange_strong(expected, Connected)) return false;
    rc::log("socket connected success[ %s,%d],%p ,%d,%d \n", host.c_str(), port,
            static_cast<void*>(this), 1, 1);
    return true;
}

void SocketClient::sendMessage_(Message* message) {
    if (state == Closed) {
        message->release();
        return;
    }
    bool report = false;
    size_t queued = 0;
    {
        MyLock queueLock(&queueMutex);
        size_t length = static_cast<size_t>(message->length);
        if (length <= sendQueueLimit_ && sendQueueBytes_ <= sendQueueLimit_ - length) {
            sendQueue.push_back(message);
            sendQueueBytes_ += length;
            sendOverflowReported_ = false;
            message = nullptr;
            if (state == Connected) {
                MyLock wakeLock(&wakeMutex);
                wakePending_ = true;
                pthread_cond_signal(&wakeCondition);
            }
        } else {
            report = !sendOverflowReported_;
            sendOverflowReported_ = true;
            queued = sendQueueBytes_;
        }
    }
    if (!message) return;
    // Dropped: the peer reads slower than the script sends. One record and
    // one log line for a run of drops.
    if (report) {
        rc::log("SocketClient: send queue holds %zu bytes (bound %zu), %d-byte message dropped\n",
                queued, sendQueueLimit_, message->length);
        pushReceivedMessage(constructErrorMessage(kSocketSendQueueFull, kSendQueueFullText));
    }
    message->release();
}

bool ReceivedFrames::pop(const char** data, int* length, Message** message) {
    while (!units_.empty()) {
        Unit& u = units_.front();
        if (u.message) {
            *message = u.message;
            *data = u.message->data;
            *length = u.message->length;
            units_.pop_front();
            return true;
        }
        FrameBlock* block = u.block;
        if (block->delivered()) {
            spent_.push_back(block);
            units_.pop_front();
            continue;
        }
        *message = nullptr;
        *data = block->bytes.get() + block->offset;
        *length = block->lengths[block->next];
        block->offset += *length;
        ++block->next;
        // The bytes stay valid: a spent block goes back only at the next take.
        if (block->delivered()) {
            spent_.push_back(block);
            units_.pop_front();
        }
        return true;
    }
    return false;
}

void ReceivedFrames::clear() {
    for (const Unit& u : units_) {
        delete u.block;
        if (u.message) u.message->release();
    }
    units_.clear();
    for (FrameBlock* b : spent_) delete b;
    spent_.clear();
}

void SocketClient::queueMessage(Message* message) {
    {
        MyLock lock(&queueMutex);
        receiveQueue.push_back({nullptr, message});
    }
    markReceived();
}

void SocketClient::pushReceivedMessage(Message* message) {
    // Read before queuing: once queued, the main thread may take and destroy it.
    int length = message->length;
    queueMessage(message);
    std::printf("SocketClient::pushReceivedMessage msg length=%d \n", length);
}

void SocketClient::spareBlock(FrameBlock* block) {
    if (spareBlocks_.size() < kSpareBlocks) {
        block->reset();
        spareBlocks_.push_back(block);
    } else {
        delete block;
    }
}

// The next frame of the block at the front of the queue as a message of its
// own (null when the block had none left); a block whose frames are all out
// leaves the queue. Called with the queue lock held.
Message* SocketClient::frameOfFrontBlock() {
    FrameBlock* block = receiveQueue.front().block;
    Message* message = nullptr;
    if (!block->delivered()) {
        int length = block->lengths[block->next++];
        message = new Message(block->bytes.get() + block->offset, length);
        block->offset += length;
    }
    if (block->delivered()) {
        receiveQueue.pop_front();
        spareBlock(block);
    }
    return message;
}

Message* SocketClient::popReceivedMessage() {
    MyLock lock(&queueMutex);
    while (!receiveQueue.empty()) {
        if (Message* message = receiveQueue.front().message) {
            receiveQueue.pop_front();
            return message;
        }
        if (Message* message = frameOfFrontBlock()) return message;
    }
    return nullptr;
}

Message* SocketClient::pickReceivedMessage() {
    MyLock lock(&queueMutex);
    while (!receiveQueue.empty()) {
        if (Message* message = receiveQueue.front().message) return message;
        // The frame becomes a message of its own at the front of the queue.
        if (Message* message = frameOfFrontBlock()) {
            receiveQueue.push_front({nullptr, message});
            return message;
        }
    }
    return nullptr;
}

void SocketClient::takeReceived(ReceivedFrames& into) {
    if (into.spent_.empty() && !receiveWaiting_.load(std::memory_order_acquire)) return;
    std::vector<FrameBlock*> dropped;
    {
        MyLock lock(&queueMutex);
        if (into.units_.empty())
            into.units_.swap(receiveQueue);
        else
            into.units_.insert(into.units_.end(), receiveQueue.begin(), receiveQueue.end());
        receiveQueue.clear();
        receiveWaiting_.store(false, std::memory_order_release);
        for (FrameBlock* b : into.spent_) {
            if (spareBlocks_.size() < kSpareBlocks) {
                b->reset();
                spareBlocks_.push_back(b);
            } else {
                dropped.push_back(b);
            }
        }
    }
    into.spent_.clear();
    for (FrameBlock* b : dropped) delete b;
}

FrameBlock* SocketClient::queueBlock(FrameBlock* block) {
    FrameBlock* spare = nullptr;
    {
        MyLock lock(&queueMutex);
        receiveQueue.push_back({block, nullptr});
        if (!spareBlocks_.empty()) {
            spare = spareBlocks_.back();
            spareBlocks_.pop_back();
        }
    }
    markReceived();
    return spare;
}

void SocketClient::wakeThreads() {
    // The receive thread waits inside recv; shutting the read side down ends
    // that wait and sends nothing to the peer.
    int fd = socketFd.load();
    if (fd != -1 && readerRunning_.load()) shutdown(fd, SHUT_RD);
    if (wakePipe_[1] == -1) return;
    char byte = 1;
    // A full pipe is readable already.
    while (write(wakePipe_[1], &byte, 1) == -1 && errno == EINTR) {
    }
}

void SocketClient::markSendThreadExited() {
    MyLock lock(&exitMutex_);
    sendExited_ = true;
    pthread_cond_broadcast(&exitCondition_);
}

void SocketClient::setTarget(rc::Object* target, SEL_MessageHandler selector) {
    pTarget = target;
    pSelector = selector;
}

void SocketClient::dispatchReceivedMessage(Message* message) {
    if (pTarget && pSelector) {
        (pTarget->*pSelector)(message);
    } else {
        rc::log("[SocketClient::dispatchReceivedMessage()][error:%s] \n",
                "pTarget && pSelector is null");
    }
}

void SocketClient::stop(bool flag) {
    (void)flag;
    stopping_ = true;
    state = Closed;
    {
        MyLock wakeLock(&wakeMutex);
        wakePending_ = true;
        pthread_cond_signal(&wakeCondition);
    }
    wakeThreads();
    // The send thread starts the receive thread, so it is joined first: after
    // that receiveThreadStarted can no longer change.
    if (sendThreadStarted && !sendJoined_) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_nsec += kStopGraceMillis * 1000000L;
        deadline.tv_sec += deadline.tv_nsec / 1000000000L;
        deadline.tv_nsec %= 1000000000L;
        bool exited;
        {
            MyLock lock(&exitMutex_);
            while (!sendExited_ &&
                   pthread_cond_timedwait(&exitCondition_, &exitMutex_, &deadline) == 0) {
            }
            exited = sendExited_;
        }
        if (!exited) {
            // Still inside a system call: shutting the socket down makes it
            // return. The descriptor stays.
            int fd = socketFd.load();
            rc::log(
                "SocketClient::stop(): send thread still busy after %ld ms, shutting socket %d "
                "down\n",
                kStopGraceMillis, fd);
            if (fd != -1) shutdown(fd, SHUT_RDWR);
        }
        pthread_join(sendThread, nullptr);
        sendJoined_ = true;
    }
    if (receiveThreadStarted && !receiveJoined_) {
        pthread_join(receiveThread, nullptr);
        receiveJoined_ = true;
    }
}

void SocketClient::setReceiveWaitForTesting(double seconds) { g_receiveWait = seconds; }

void* SocketClient::ThreadSendMessage(void* self) {
    SocketClient* client = static_cast<SocketClient*>(self);
    client->runSendThread();
    client->markSendThreadExited();
    return nullptr;
}

void* SocketClient::ThreadReceiveMessage(void* self) {
    static_cast<SocketClient*>(self)->runReceiveThread();
    return nullptr;
}

std::string SocketClient::connectFailureText() const {
    return "连网失败,请检查网络设置" + host + ":" + std::to_string(port);
}

void SocketClient::fail(int code, const std::string& text) {
    state = Closed;
    wakeThreads();
    if (stopping_) return;
    pushReceivedMessage(constructErrorMessage(code, text.c_str()));
}

bool SocketClient::sendQueueEmpty() {
    MyLock lock(&queueMutex);
    return sendQueue.empty();
}

SocketClient::WriteResult SocketClient::writeSendBuffer() {
    const int fd = socketFd.load();
    const size_t total = static_cast<size_t>(sendBuffer.getLimit());
    size_t sent = 0;
    WriteResult result = WriteResult::Written;
    // Writes everything, as a blocking send would, but waits for room in a
    // poll that the wake pipe ends, so that stop() never waits for a peer.
    while (sent < total) {
        ssize_t n =
            send(fd, sendBuffer.getBuffer() + sent, total - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            result = WriteResult::Failed;
            break;
        }
        // A closed state (stop, or the receive thread's failure, which has
        // queued its own record) ends the write quietly.
        if (state == Closed) {
            result = WriteResult::Closed;
            break;
        }
        pollfd p[2] = {{fd, POLLOUT, 0}, {wakePipe_[0], POLLIN, 0}};
        if (poll(p, 2, 1000) == -1 && errno != EINTR) {
            result = WriteResult::Failed;
            break;
        }
    }
    if (result != WriteResult::Written) {
        int error = errno;
        if (sent == 0) return result;
        sendBuffer.setPosition(static_cast<int>(sent));
        sendBuffer.compact();
        errno = error;
        return result;
    }
    rc::log("SocketClient::ThreadSendMessage(), send message to server, size = %d\n",
            static_cast<int>(sent));
    sendBuffer.setPosition(static_cast<int>(sent));
    sendBuffer.compact();
    return result;
}

void SocketClient::runSendThread() {
    if (state == WaitConnect) {
        if (!connectServer()) {
            state = Closed;
            if (stopping_) return;
            std::string text = connectFailureText();
            pushReceivedMessage(constructErrorMessage(kSocketConnectFailed, text.c_str()));
            rc::log("[SocketClient::start()][connect failed][error:%s] \n", text.c_str());
            return;
        }
    }
    while (state != Closed) {
        if (state == Connected) {
            if (sendBuffer.getPosition() > 0) {
                sendBuffer.flip();
                WriteResult written = writeSendBuffer();
                if (written == WriteResult::Closed) return;
                if (written == WriteResult::Failed) {
                    fail(kSocketSendFailed, "发送数据，网络异常！" + systemErrorText(errno));
                    return;
                }
            }
            while (state != Closed && !sendQueueEmpty()) {
                Message* message;
                {
                    MyLock lock(&queueMutex);
                    message = sendQueue.front();
                    sendQueue.pop_front();
                    sendQueueBytes_ -= static_cast<size_t>(message->length);
                }
                rc::log(" sendData length: %d  %ld \n", message->length, 1L);
                if (message->length > sendBuffer.getLimit() - sendBuffer.getPosition()) {
                    message->release();
                    std::printf("send buffer is full, send thread stop!\n");
                    fail(kSocketSendFailed, "发送缓冲器已满，您的网络环境好像出现了问题！");
                    return;
                }
                sendBuffer.put(message->data, 0, message->length);
                message->release();
                sendBuffer.flip();
                WriteResult written = writeSendBuffer();
                if (written == WriteResult::Closed) return;
                if (written == WriteResult::Failed) {
                    fail(kSocketSendFailed, "发送数据，网络异常！");
                    return;
                }
            }
        }
        // Bytes left by a partial write go out at once rather than after the
        // idle wait.
        if (state != Closed && sendQueueEmpty() && sendBuffer.getPosition() == 0) {
            timespec deadline{};
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_sec += 5;
            deadline.tv_nsec = 0;
            MyLock wakeLock(&wakeMutex);
            if (state != Closed && !wakePending_)
                pthread_cond_timedwait(&wakeCondition, &wakeMutex, &deadline);
            wakePending_ = false;
        }
    }
}

void SocketClient::checkIdle(double& lastReceive, double& lastWarning) {
    double now = rc::clockNow();
    if (!g_bcheckReceivedMessage) {
        lastReceive = now;
        lastWarning = std::floor(now);
        return;
    }
    long idle = static_cast<long>(now - lastReceive);
    long sinceWarning = static_cast<long>(now - lastWarning);
    if (sinceWarning <= 60) return;
    int code = 0;
    const char* text = nullptr;
    if (idle > 300) {
        code = kSocketIdle300;
        text = "您的网络已经出问题了！";
    } else if (idle > 180) {
        code = kSocketIdle180;
        text = "您的网络好像出问题了！";
    } else if (idle > 60) {
        code = kSocketIdle60;
        text = "您的网络好像出问题了！";
    }
    if (!code) return;
    pushReceivedMessage(constructErrorMessage(code, text));
    std::fflush(stdout);  // before the next read's lines, which bypass stdio
    lastWarning = std::floor(now);
}

void SocketClient::runReceiveThread() {
    double lastReceive = rc::clockNow();
    double lastWarning = std::floor(lastReceive);
    // One read's console lines, kept between reads.
    std::string lines;
    lines.reserve(4096);
    // The block being read into (its first `have` bytes are the partial rest
    // of earlier reads), and one in reserve for the next hand-over.
    std::unique_ptr<FrameBlock> block(new FrameBlock(kBufferSize));
    std::unique_ptr<FrameBlock> reserve;
    int have = 0;
    std::unique_ptr<char[]> discard(new char[kBufferSize]);
    // After a read that filled the block more bytes are likely waiting: the
    // next read does not wait.
    bool readFirst = false;
    int setWaitMillis = -1;
    // The lengths of the frames cut from one read.
    std::vector<int> cutLengths;
    cutLengths.reserve(1024);
    readerRunning_ = true;
    while (state != Closed) {
        if (state != Connected) {
            usleep(1000);
            continue;
        }
        int fd = socketFd.load();
        // The wait for bytes is the read itself, limited by SO_RCVTIMEO: one
        // system call per read. Closing the client shuts the read side down,
        // which ends the wait.
        int waitMillis = static_cast<int>(g_receiveWait.load() * 1000);
        if (waitMillis != setWaitMillis) {
            timeval limit{};
            limit.tv_sec = waitMillis > 0 ? waitMillis / 1000 : 0;
            limit.tv_usec = waitMillis > 0 ? (waitMillis % 1000) * 1000 : 1;  // 0 would not end
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            setWaitMillis = waitMillis;
        }
        const int room = kBufferSize - have;
        ssize_t n = 0;
        int error = 0;
        bool peeked = false;
        if (room > 0) {
            // A read that had to wait only looks at the bytes (MSG_PEEK) and
            // takes them off the socket after the hand-over: taking them is
            // what makes the kernel send its acknowledgement, work the
            // frames need not wait for.
            peeked = !readFirst;
            n = recv(fd, block->bytes.get() + have, static_cast<size_t>(room),
                     readFirst ? MSG_DONTWAIT : MSG_PEEK);
            error = errno;
            bool tried = readFirst;
            readFirst = false;
            if (n == -1 && (error == EAGAIN || error == EWOULDBLOCK)) {
                // Nothing waiting after all: that attempt leaves no trace.
                if (tried) continue;
                checkIdle(lastReceive, lastWarning);
                idleChecks_++;
                continue;
            }
            if (n == -1 && error == EINTR) {
                if (!tried) {
                    std::printf("======   收到中断信号，什么都不处理＝＝＝＝＝＝＝＝＝");
                    std::fflush(stdout);
                }
                continue;
            }
        }
        // The read side was shut down by stop() or a failure of the send
        // thread: the state check ends the loop.
        if (n == 0 && state == Closed) continue;
        // The two lines of the read.
        lines.clear();
        appendText(lines, " recv data remaining ");
        appendInt(lines, room);
        appendText(lines, " \n recv data later  remaining ");
        appendInt(lines, room);
        appendText(lines, "   iRetCode ");
        appendInt(lines, static_cast<int>(n));
        appendText(lines, " \n");
        if (n == -1) {
            writeLines(lines);
            fail(kSocketReceiveFailed, "网络连接中断！" + systemErrorText(error));
            return;
        }
        if (n == 0 && room > 0) {
            writeLines(lines);
            state = Closed;
            if (stopping_) return;
            std::printf("server closed connection, receive thread stop %p!\n",
                        static_cast<void*>(this));
            fail(kSocketServerClosed, "服务器主动关闭连接!");
            return;
        }
        readFirst = n == room;
        have += static_cast<int>(n);
        int consumed = 0;
        FrameCut cut =
            cutFrameBytes(block->bytes.get(), have, kBufferSize, &consumed,
                          [&](const char*, int length) { cutLengths.push_back(length); });
        // The read's lines are out before its frames reach the owner (a
        // frame is never seen before its lines). A run of frames of one
        // length repeats the same two lines.
        int lastLength = -1;
        size_t lastLines = 0;
        for (int length : cutLengths) {
            size_t at = lines.size();
            if (length == lastLength) {
                lines.append(lines, lastLines, at - lastLines);
            } else {
                appendText(lines, "message length: ");
                appendInt(lines, length);
                appendText(lines, " \nSocketClient::pushReceivedMessage msg length=");
                appendInt(lines, length);
                appendText(lines, " \n");
                lastLength = length;
            }
            lastLines = at;
        }
        writeLines(lines);
        if (!cutLengths.empty()) {
            // This block, holding the read's frames, goes to the owner; the
            // partial rest moves to a fresh block.
            std::unique_ptr<FrameBlock> next =
                reserve ? std::move(reserve)
                        : std::unique_ptr<FrameBlock>(new FrameBlock(kBufferSize));
            have -= consumed;
            if (have > 0)
                std::memcpy(next->bytes.get(), block->bytes.get() + consumed,
                            static_cast<size_t>(have));
            block->lengths.assign(cutLengths.begin(), cutLengths.end());
            reserve.reset(queueBlock(block.release()));
            block = std::move(next);
        }
        // Peeked bytes come off the socket after the hand-over: the frames
        // need not wait for the acknowledgement this sends.
        bool taken = !peeked || discardPeeked(fd, discard.get(), static_cast<size_t>(n), error);
        lastReceive = rc::clockNow();
        cutLengths.clear();
        if (!taken) {
            fail(kSocketReceiveFailed, "网络连接中断！" + systemErrorText(error));
            return;
        }
        if (cut == FrameCut::TooLarge) {
            fail(kSocketReceiveFailed, "数据包太大，连接中断！");
            return;
        }
        if (cut == FrameCut::BadLength) {
            fail(kSocketReceiveFailed, "数据包长度错误，连接中断！");
            return;
        }
    }
}

}  // namespace reel
