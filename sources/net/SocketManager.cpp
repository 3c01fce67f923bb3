/*
 * Passes messages between the scripts and one current SocketClient, which does the network work on
 * its own threads. Outgoing bytes are wrapped in a Message and handed to the client; incoming
 * items move in bulk into taken_ and go out one per poll through deliver, which calls the script
 * handler. Starting a connection empties taken_ and stops the old client before releasing it, so
 * later polls see only the new connection.
 */
#include "sources/net/SocketManager.h"

#include <climits>
#include <cstdio>

#include "platform/engine/script/ScriptEngine.h"
#include "sources/net/Message.h"
#include "sources/net/SocketClient.h"

namespace reel {

namespace {

// Zero stands for no handler. An id equal to the held one is not released, since it stays in use.
void replaceHandler(int& held, int handler) {
    rc::ScriptEngine* engine = rc::ScriptEngine::current();
    if (held != 0 && held != handler && engine) engine->releaseHandler(held);
    held = handler;
}

}  // namespace

SocketManager* SocketManager::getInstance() {
    static SocketManager* instance = new SocketManager();
    return instance;
}

SocketManager::~SocketManager() {
    dropTakenMessages();
    if (client) {
        client->stop(true);
        client->release();
    }
}

void SocketManager::startSocket(const char* host, int port, int handler) {
    replaceHandler(luaHandler, handler);
    // A client's threads must end before it is destroyed; its messages go
    // with it.
    dropTakenMessages();
    if (client) {
        client->stop(true);
        client->release();
    }
    client = new SocketClient(host ? host : "", port);
    client->setTarget(this, static_cast<SEL_MessageHandler>(&SocketManager::onSocketResponse));
    client->start();
}

void SocketManager::sendMessage(const char* data, unsigned length) {
    if (!client) return;
    int size = length > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(length);
    client->sendMessage_(new Message(data, size));
}

void SocketManager::stop() {
    if (client) client->stop(true);
}

void SocketManager::setLuaHandler(int handler) { replaceHandler(luaHandler, handler); }

const char* SocketManager::popReceivedData() {
    if (!client) return nullptr;
    // Refilling only once taken_ is empty keeps arrival order and asks the client once per batch
    // instead of once per message.
    if (taken_.empty()) client->takeReceived(taken_);
    const char* data = nullptr;
    int length = 0;
    Message* message = nullptr;
    if (!taken_.pop(&data, &length, &message)) return nullptr;
    if (message) {
        onSocketResponse(message);
        message->release();
    } else {
        deliver(data, length);
    }
    return nullptr;
}

void SocketManager::dropTakenMessages() { taken_.clear(); }

void SocketManager::onSocketResponse(Message* message) { deliver(message->data, message->length); }

void SocketManager::deliver(const char* data, int length) {
    // printf("%d\n") without the format parsing: this runs once per frame.
    char line[16];
    char* end = line + sizeof line;
    char* p = end;
    *--p = '\n';
    bool negative = length < 0;
    // Negating in unsigned arithmetic avoids the signed overflow that -length would hit for
    // INT_MIN.
    unsigned long digits =
        negative ? 0ul - static_cast<unsigned long>(length) : static_cast<unsigned long>(length);
    // Digits are written backwards from the end, so 300 stores 0, 0, 3 in turn; testing after the
    // step makes length 0 print one digit.
    do {
        *--p = static_cast<char>('0' + digits % 10);
        digits /= 10;
    } while (digits);
    if (negative) *--p = '-';
    std::fwrite(p, 1, static_cast<size_t>(end - p), stdout);
    rc::ScriptEngine* engine = rc::ScriptEngine::current("a socket message");
    if (!engine) return;
    engine->clearStack();
    engine->pushString(data, static_cast<size_t>(length > 0 ? length : 0));
    engine->executeHandler(luaHandler, 1);
}

}  // namespace reel
