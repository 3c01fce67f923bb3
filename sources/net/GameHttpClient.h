// Binary HTTP POST for the scripts: sends one body to a URL through the
// engine HTTP client and hands the status code and the response body to a
// script handler. Main thread only; the transfer runs on the engine HTTP
// client's worker.
//
// The handler gets (status, bytes): on success (status 200) the whole body;
// on any failure the status the engine reports (-1 without a response) and a
// one-byte string, the first byte of the engine's error text (a zero byte
// when there is none). A response body over the engine client's cap
// ("http_max_body_bytes", default 16 MiB) is such a failure, with status -1.
#pragma once

#include "platform/engine/base/Object.h"

namespace rc {
class HttpClient;
class HttpResponse;
}  // namespace rc

namespace reel {

class GameHttpClient : public rc::Object {
public:
    // A new client holding one reference that scripts never release: it
    // lives for the rest of the process.
    static GameHttpClient* httpClient();

    // POSTs a copy of `length` bytes from `data` to `url` (no headers added,
    // tag "POST Binary test"); the response goes to `handler`, which replaces
    // (and releases) the previous one, so posts made before the first answer
    // are all answered to the newest handler. The pending request holds a
    // reference to this client. Returns at once.
    void onPostBinary(const char* url, const char* data, unsigned length, int handler);
    // The engine's response callback, on the main thread.
    void onHttpRequestCompleted(rc::HttpClient* client, rc::HttpResponse* response);
    // Calls the handler with `code` and `length` bytes from `data`.
    virtual void executeFunction(int code, const char* data, unsigned length);

private:
    GameHttpClient() = default;

    int handler = 0;
};

}  // namespace reel
