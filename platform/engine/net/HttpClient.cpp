#include "platform/engine/net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/engine/log/Log.h"
#include "platform/engine/net/Transfer.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "platform/engine/settings/Settings.h"

namespace rc {

// Whether the client a delivery belongs to still exists. Set and read on the
// main thread only (deliveries run there, and the client dies there).
struct HttpClient::Liveness {
    HttpClient* client;
};

// What one send() hands to the worker: a copy of the request's fields, so
// the worker never reads the request object itself, and the transfer.
struct HttpClient::Pending {
    Retained<HttpRequest> request;
    HttpRequest::Method method = HttpRequest::Method::GET;
    std::string url;
    std::vector<char> body;
    std::vector<std::string> headers;
    TransferLimits limits;
    std::string host;                    // scheme://authority, the key of the connection cap
    std::unique_ptr<Transfer> transfer;  // last: its handle goes before the body it points at
};

namespace {

const char* methodName(HttpRequest::Method method) {
    switch (method) {
        case HttpRequest::Method::GET:
            return "GET";
        case HttpRequest::Method::POST:
            return "POST";
        case HttpRequest::Method::PUT:
            return "PUT";
        case HttpRequest::Method::DELETE:
            return "DELETE";
    }
    return "GET";
}

// "scheme://host:port" of a URL, lower case (the part before the path): the
// transfers that may share a connection.
std::string hostKey(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    std::string key = url.substr(0, std::min(url.find_first_of("/?#", from), url.size()));
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return key;
}

}  // namespace

// Sets up the transfer of a request; false with the reason in *error.
bool HttpClient::configure(Pending* t, std::string* error) {
    t->transfer = std::make_unique<Transfer>(t->url, t->limits);
    Transfer& transfer = *t->transfer;
    for (const std::string& h : t->headers) transfer.addHeader(h);
    // A body is sent in one go; no 100-continue round trip first.
    if (t->method != HttpRequest::Method::GET) transfer.addHeader("Expect:");
    if (!transfer.setUp()) {
        *error = transfer.errorText();
        return false;
    }
    CURL* e = static_cast<CURL*>(transfer.handle());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t);
    switch (t->method) {
        case HttpRequest::Method::GET:
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            break;
        case HttpRequest::Method::POST:
        case HttpRequest::Method::PUT:
        case HttpRequest::Method::DELETE:
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            // The body lives in the transfer until the handle is cleaned up.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(t->body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.empty() ? "" : t->body.data());
            if (t->method != HttpRequest::Method::POST)
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, methodName(t->method));
            break;
    }
    return true;
}

HttpClient& HttpClient::shared() {
    // A static object, so its destructor stops the worker at exit.
    static HttpClient client;
    return client;
}

HttpClient::HttpClient() : liveness_(std::make_shared<Liveness>(Liveness{this})) {
    transferGlobalInit();
    multi_ = curl_multi_init();
    if (!multi_) log("HttpClient: curl_multi_init failed; every request will fail");
}

HttpClient::~HttpClient() {
    shutdown();
    liveness_->client = nullptr;
    if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void HttpClient::setConnectTimeout(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    connectTimeout_ = seconds;
}

double HttpClient::connectTimeout() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectTimeout_;
}

void HttpClient::setTimeout(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeout_ = seconds;
}

double HttpClient::timeout() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeout_;
}

bool HttpClient::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return worker_.joinable() && !stopped_;
}

void HttpClient::send(HttpRequest* request) {
    if (!request) return;
    auto t = std::make_unique<Pending>();
    t->request.reset(request);
    t->method = request->method();
    t->url = request->url();
    t->host = hostKey(t->url);
    t->body = request->body();
    t->headers = request->headers();
    t->limits = transferLimits(TransferPath::HttpClient);
    t->limits.followRedirects = true;
    if (request->maxBodyBytes() > 0) t->limits.maxBodyBytes = request->maxBodyBytes();

    std::unique_lock<std::mutex> lock(mutex_);
    t->limits.connectSeconds = connectTimeout_;
    t->limits.totalSeconds = timeout_;
    if (stopping_ || !multi_) {
        lock.unlock();
        post(std::move(t), false, -1,
             multi_ ? "HTTP client is shut down" : "HTTP client has no curl multi handle");
        return;
    }
    queued_.push_back(std::move(t));
    sent_.store(true, std::memory_order_release);
    if (!worker_.joinable()) startWorkerLocked();
    lock.unlock();
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void HttpClient::startWorkerLocked() {
    const double cap = numberSetting("http_host_connections");
    hostCap_ = cap >= 1e6 ? 1000000 : static_cast<std::size_t>(cap);
    CURLM* multi = static_cast<CURLM*>(multi_);
    // libcurl holds redirects to the same bound; its cache keeps the idle
    // connections of several hosts, not only four per transfer in flight.
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(hostCap_));
    if (hostCap_ > 0)
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS,
                          static_cast<long>(std::max<std::size_t>(16, hostCap_ * 8)));
    worker_ = std::thread([this] { run(); });
}

void HttpClient::shutdown() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            // A second call finds the worker already taken and joined.
            return;
        }
        stopping_ = true;
        worker = std::move(worker_);
    }
    if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
    if (worker.joinable()) worker.join();

    // The worker is gone: what it left is ours to drop, on this thread.
    CURLM* multi = static_cast<CURLM*>(multi_);
    for (auto& t : active_) {
        if (multi && t->transfer && t->transfer->handle())
            curl_multi_remove_handle(multi, static_cast<CURL*>(t->transfer->handle()));
    }
    active_.clear();
    hosts_.clear();
    std::vector<std::unique_ptr<Pending>> queued;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued.swap(queued_);
        stopped_ = true;
    }
}

void HttpClient::post(std::unique_ptr<Pending> t, bool succeeded, int status, std::string error) {
    // Built here, delivered on the main thread. The task takes over the
    // transfer's reference to the request, so that the last release of the
    // request (and of its target) happens on the main thread.
    auto* response = new HttpResponse(t->request.get());
    response->setSucceeded(succeeded);
    response->setStatusCode(status);
    // A body cut off at its cap is not handed on, not even in part.
    if (t->transfer && t->transfer->ended() != Transfer::Ended::BodyTooLarge)
        response->setBody(std::move(t->transfer->body()));
    response->setErrorText(std::move(error));
    auto held = std::make_shared<Retained<HttpRequest>>(std::move(t->request));
    auto answer = std::make_shared<Retained<HttpResponse>>(Retained<HttpResponse>::adopt(response));
    t.reset();
    std::shared_ptr<Liveness> liveness = liveness_;
    Scheduler::shared().performInMainThread([liveness, held, answer] {
        HttpClient* client = liveness->client;
        // A client destroyed meanwhile answers nobody; its requests and
        // their targets are still released here.
        if (client) (*held)->deliver(client, answer->get());
    });
}

bool HttpClient::start(std::unique_ptr<Pending> t) {
    std::string error;
    CURLM* multi = static_cast<CURLM*>(multi_);
    if (!configure(t.get(), &error)) {
        post(std::move(t), false, -1, error);
        return false;
    }
    CURLMcode added = curl_multi_add_handle(multi, static_cast<CURL*>(t->transfer->handle()));
    if (added != CURLM_OK) {
        post(std::move(t), false, -1,
             std::string("curl_multi_add_handle: ") + curl_multi_strerror(added));
        return false;
    }
    active_.push_back(std::move(t));
    return true;
}

void HttpClient::startWaiting(const std::string& key) {
    auto host = hosts_.find(key);
    if (host == hosts_.end()) return;
    Host& h = host->second;
    while ((hostCap_ == 0 || h.running < hostCap_) && !h.waiting.empty()) {
        std::unique_ptr<Pending> next = std::move(h.waiting.front());
        h.waiting.pop_front();
        if (start(std::move(next))) ++h.running;
    }
    if (h.running == 0 && h.waiting.empty()) hosts_.erase(host);
}

bool HttpClient::waitForSend() {
    constexpr auto kSpin = std::chrono::microseconds(100);
    const auto until = std::chrono::steady_clock::now() + kSpin;
    do {
        if (sent_.load(std::memory_order_acquire)) return true;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

void HttpClient::run() {
    CURLM* multi = static_cast<CURLM*>(multi_);
    for (;;) {
        std::vector<std::unique_ptr<Pending>> incoming;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            incoming.swap(queued_);
            sent_.store(false, std::memory_order_relaxed);
        }
        // In the order sent: each waits behind its host's earlier requests.
        for (auto& t : incoming) {
            const std::string key = t->host;
            hosts_[key].waiting.push_back(std::move(t));
            startWaiting(key);
        }

        int running = 0;
        curl_multi_perform(multi, &running);

        bool started = false;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            CURLcode result = msg->data.result;
            Pending* done = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &done);
            auto it =
                std::find_if(active_.begin(), active_.end(),
                             [done](const std::unique_ptr<Pending>& t) { return t.get() == done; });
            curl_multi_remove_handle(multi, easy);
            if (it == active_.end()) continue;
            std::unique_ptr<Pending> t = std::move(*it);
            active_.erase(it);

            const std::string key = t->host;
            const bool completed = t->transfer->finished(result);
            const long code = t->transfer->statusCode();
            // A body cut off at its cap is no usable response.
            const bool capped = t->transfer->ended() == Transfer::Ended::BodyTooLarge;
            const int status = code > 0 && !capped ? static_cast<int>(code) : -1;
            std::string error = t->transfer->errorText();
            post(std::move(t), completed && status == 200, status, std::move(error));
            // The connection, back in libcurl's cache, goes to the oldest
            // request waiting for this host.
            auto host = hosts_.find(key);
            if (host != hosts_.end()) {
                --host->second.running;
                started = started || !host->second.waiting.empty();
                startWaiting(key);
            }
        }
        // Transfers just started run at once, without waiting for a poll.
        if (started) continue;
        // Nothing in flight: watch for the next send a moment before
        // sleeping, so a request sent from the previous one's answer starts
        // without a thread wake-up (tens of microseconds on phones and
        // virtual machines). At most kSpin of processor time per burst.
        if (running == 0 && waitForSend()) continue;

        // Returns on socket activity, on curl's own next timeout, on
        // curl_multi_wakeup (send, shutdown), or after a second at most.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

}  // namespace rc
