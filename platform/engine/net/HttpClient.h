// Engine HTTP client: sends HttpRequests with libcurl on one worker thread of
// its own (started by the first send) and delivers every response on the
// main thread, through Scheduler::performInMainThread, so the callback runs
// at the start of a frame. Each request is one rc::Transfer (Transfer.h):
// http and https only; up to five redirects, to http and https only; HTTPS
// verified (against the setting "tls_ca_file" when it names a file); a body
// cap (the request's own, else "http_max_body_bytes", default 16 MiB) and
// the low-speed limit. A body over its cap ends the request as a failure
// (not succeeded, the status the server sent) with an error text saying so.
//
// Connections are kept open and reused (libcurl's connection cache), at
// most "http_host_connections" at once to one host (scheme, host and port;
// default 6, read when the worker starts, 0: no cap). Requests beyond the
// cap wait, in the order they were sent, for one of that host's transfers
// to end.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/net/HttpRequest.h"
#include "platform/engine/net/HttpResponse.h"

namespace rc {

class HttpClient {
public:
    // The process-wide client, created at first use; its worker is stopped
    // and joined when the process exits.
    static HttpClient& shared();

    HttpClient();
    // Stops the worker (shutdown()); main thread.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Queues `request` (retained until its response is delivered). Any
    // thread. After shutdown() the request is answered at once as a failure.
    void send(HttpRequest* request);

    // Limits for transfers sent from now on, in seconds (defaults 30 and 60).
    void setConnectTimeout(double seconds);
    double connectTimeout() const;
    // Limit for a whole transfer.
    void setTimeout(double seconds);
    double timeout() const;

    // Stops the worker and waits for it. Transfers still running are cut off
    // and their responses are never delivered; their requests (and targets)
    // are released on the calling thread. Responses already posted to the
    // main thread are still delivered. Idempotent.
    void shutdown();
    // True while the worker thread runs.
    bool isRunning() const;

private:
    struct Pending;
    struct Liveness;

    static bool configure(Pending* pending, std::string* error);
    void startWorkerLocked();
    void run();
    // Starts the transfer of `t` on the multi handle (true), or answers it
    // as a failure. Worker thread.
    bool start(std::unique_ptr<Pending> t);
    // Starts what waits for host `key` while it has room under the cap.
    void startWaiting(const std::string& key);
    // Watches sent_ for a short moment; true when a send came. Worker.
    bool waitForSend();
    void post(std::unique_ptr<Pending> transfer, bool succeeded, int status, std::string error);

    std::shared_ptr<Liveness> liveness_;
    void* multi_ = nullptr;  // CURLM*, touched by the worker only (but wakeup)
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Pending>> queued_;
    std::atomic<bool> sent_{false};  // queued_ has requests the worker has not taken
    std::vector<std::unique_ptr<Pending>> active_;
    // Worker thread only: transfers running per host, and those waiting for
    // a connection to their host, oldest first.
    struct Host {
        std::size_t running = 0;
        std::deque<std::unique_ptr<Pending>> waiting;
    };
    std::map<std::string, Host> hosts_;
    std::size_t hostCap_ = 0;  // 0: no cap
    std::thread worker_;
    bool stopping_ = false;
    bool stopped_ = false;
    double connectTimeout_ = 30.0;
    double timeout_ = 60.0;
};

}  // namespace rc
