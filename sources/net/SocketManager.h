// The scripts' handle on the game-server connection: owns the current
// SocketClient, keeps one script handler, and hands queued messages to that
// handler when the script polls. One process-wide instance. Main thread only.
//
// The handler gets one Lua string per message: a whole server frame (starting
// with its 4-byte big-endian length) or an 18-byte error record (see
// SocketClient.h).
#pragma once

#include "platform/engine/base/Object.h"
#include "sources/net/SocketClient.h"

namespace reel {

class SocketManager : public rc::Object {
public:
    // The instance, created on first use; it lives for the process.
    static SocketManager* getInstance();

    // Makes a new SocketClient for `host` (dotted-quad IPv4) and `port` the
    // current one and starts it; the outcome reaches `handler` later, as
    // frames or error records. A previous client is stopped and destroyed.
    // Takes over `handler` (a script handler id); a different previous
    // handler is released.
    void startSocket(const char* host, int port, int handler);
    // Queues a copy of `length` bytes from `data` (whole frames) for sending.
    // Does nothing before the first startSocket.
    void sendMessage(const char* data, unsigned length);
    // Stops the current client (up to about a second); it stays current, so
    // messages it already queued can still be polled.
    void stop();
    // Takes over `handler`; a different previous handler is released.
    void setLuaHandler(int handler);
    // Delivers the oldest queued message, if any, to the handler and destroys
    // it (a frame's block goes back to the client for reuse). Always answers
    // null (nil for the script). Takes everything the client has queued at
    // once and delivers it one per call from its own share.
    const char* popReceivedData();
    // Prints the message length, then calls the handler with the bytes.
    void onSocketResponse(Message* message);

    SocketClient* currentClient() const { return client; }

private:
    SocketManager() = default;
    ~SocketManager() override;

    // Drops what was taken from the client and not yet delivered, and the
    // spent blocks not yet handed back.
    void dropTakenMessages();
    // onSocketResponse for `length` bytes at `data`.
    void deliver(const char* data, int length);

    SocketClient* client = nullptr;
    int luaHandler = 0;
    // What was taken from the client, oldest first, with the spent blocks
    // that go back to it at the next take.
    ReceivedFrames taken_;
};

}  // namespace reel
