/*
 * Posts a binary body and passes the answer to a script handler. onPostBinary stores the handler
 * and sends the request, the engine client later calls onHttpRequestCompleted, and that reduces
 * success or failure to a status and some bytes for executeFunction. The handler is kept in the
 * client and not in the request, so it is looked up when the answer arrives.
 */
#include "sources/net/GameHttpClient.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/engine/log/Log.h"
#include "platform/engine/net/HttpClient.h"
#include "platform/engine/net/HttpRequest.h"
#include "platform/engine/net/HttpResponse.h"
#include "platform/engine/script/ScriptEngine.h"

namespace reel {

namespace {

// Every client made, so that leak checkers see the creator's reference that
// scripts never release (a client lives for the process by design).
std::vector<GameHttpClient*>& liveClients() {
    // The vector is allocated and never deleted, so it still points at the clients while static
    // objects are being destroyed at exit.
    static std::vector<GameHttpClient*>* clients = new std::vector<GameHttpClient*>();
    return *clients;
}

}  // namespace

GameHttpClient* GameHttpClient::httpClient() {
    GameHttpClient* client = new GameHttpClient();
    liveClients().push_back(client);
    return client;
}

void GameHttpClient::onPostBinary(const char* url, const char* data, unsigned length,
                                  int newHandler) {
    rc::ScriptEngine* engine = rc::ScriptEngine::current();
    // Zero means no handler yet. Posting with 7 and then 9 releases 7, while posting with 7 twice
    // must keep it, as it is still in use.
    if (handler != 0 && handler != newHandler && engine) engine->releaseHandler(handler);
    handler = newHandler;
    rc::HttpRequest* request = new rc::HttpRequest();
    request->setMethod(rc::HttpRequest::Method::POST);
    request->setUrl(url ? url : "");
    request->setBody(data, length);
    request->setTag("POST Binary test");
    // The request retains this client until the response is delivered.
    request->setResponseCallback(this, [this](rc::HttpClient* client, rc::HttpResponse* response) {
        onHttpRequestCompleted(client, response);
    });
    rc::HttpClient::shared().send(request);
    request->release();
}

void GameHttpClient::onHttpRequestCompleted(rc::HttpClient* client, rc::HttpResponse* response) {
    (void)client;
    if (!response) return;
    const std::string& tag = response->request()->tag();
    if (!tag.empty()) rc::log("%s completed", tag.c_str());
    int code = response->statusCode();
    rc::log("response code: %d", code);
    if (!response->succeeded()) {
        const std::string& error = response->errorText();
        rc::log("response failed");
        rc::log("error buffer: %s", error.c_str());
        char first = error.empty() ? '\0' : error[0];
        // The length travels with the pointer, so one char without a terminator will do: the error
        // text "Timeout" reaches the script as "T".
        executeFunction(code, &first, 1);
        return;
    }
    // The body goes to the script without a copy of its own here.
    const std::vector<char>& body = response->body();
    std::printf("Http Test, dump data: ");
    // Written byte by byte, since %s would stop at the first zero byte of a binary body.
    for (char c : body) std::putchar(c);
    std::putchar('\n');
    // data() of an empty vector may be null, so an empty body passes a literal with length 0.
    executeFunction(code, body.empty() ? "" : body.data(), static_cast<unsigned>(body.size()));
}

void GameHttpClient::executeFunction(int code, const char* data, unsigned length) {
    rc::ScriptEngine* engine = rc::ScriptEngine::current("an HTTP answer");
    if (!engine) return;
    engine->clearStack();
    // Pushed in the order the handler receives them; the 2 below must match the number of pushes.
    engine->pushInt(code);
    engine->pushString(data, length);
    engine->executeHandler(handler, 2);
}

}  // namespace reel
