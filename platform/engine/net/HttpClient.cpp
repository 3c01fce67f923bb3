#include "platform/engine/net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>

#include "platform/engine/log/Log.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "platform/engine/settings/Settings.h"

namespace rc {

// Whether the client a delivery belongs to still exists. Set and read on the
// main thread only (deliveries run there, and the client dies there).
struct HttpClient::Liveness {
    HttpClient* client;
};

// What one send() hands to the worker: a copy of the request's fields, so
// the worker never reads the request object itself, and the curl state.
struct HttpClient::Transfer {
    Retained<HttpRequest> request;
    HttpRequest::Method method = HttpRequest::Method::GET;
    std::string url;
    std::vector<char> body;
    std::vector<std::string> headers;
    long connectTimeoutMs = 0;
    long timeoutMs = 0;
    std::string caFile;

    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::vector<char> received;
    char error[CURL_ERROR_SIZE] = {0};

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
    }
};

namespace {

std::once_flag g_curlInit;

long toMilliseconds(double seconds) {
    if (!(seconds > 0)) return 0;  // 0: libcurl's "no limit"
    return static_cast<long>(std::ceil(seconds * 1000.0));
}

size_t appendBody(char* data, size_t size, size_t count, void* user) {
    auto* received = static_cast<std::vector<char>*>(user);
    const size_t bytes = size * count;
    try {
        received->insert(received->end(), data, data + bytes);
    } catch (...) {
        return 0;  // out of memory: libcurl ends the transfer with a write error
    }
    return bytes;
}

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

}  // namespace

// Sets up the easy handle of a transfer; false with the reason in *error.
bool HttpClient::configure(Transfer* t, std::string* error) {
    t->easy = curl_easy_init();
    if (!t->easy) {
        *error = "curl_easy_init failed";
        return false;
    }
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Picture services answer with a redirect to the file: follow a few, and
    // only to http or https.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PRIVATE, t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t->received);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, t->connectTimeoutMs);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, t->timeoutMs);

    if (!t->caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, t->caFile.c_str());

    for (const std::string& h : t->headers) {
        curl_slist* grown = curl_slist_append(t->headerList, h.c_str());
        if (!grown) {
            *error = "curl_slist_append failed";
            return false;
        }
        t->headerList = grown;
    }
    if (t->method != HttpRequest::Method::GET) {
        // A body is sent in one go; no 100-continue round trip first.
        curl_slist* grown = curl_slist_append(t->headerList, "Expect:");
        if (grown) t->headerList = grown;
    }
    if (t->headerList) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);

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
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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
    auto t = std::make_unique<Transfer>();
    t->request.reset(request);
    t->method = request->method();
    t->url = request->url();
    t->body = request->body();
    t->headers = request->headers();
    t->caFile = setting("tls_ca_file", "");

    std::unique_lock<std::mutex> lock(mutex_);
    t->connectTimeoutMs = toMilliseconds(connectTimeout_);
    t->timeoutMs = toMilliseconds(timeout_);
    if (stopping_ || !multi_) {
        lock.unlock();
        post(std::move(t), false, -1,
             multi_ ? "HTTP client is shut down" : "HTTP client has no curl multi handle");
        return;
    }
    queued_.push_back(std::move(t));
    if (!worker_.joinable()) startWorkerLocked();
    lock.unlock();
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void HttpClient::startWorkerLocked() {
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
        if (multi && t->easy) curl_multi_remove_handle(multi, t->easy);
    }
    active_.clear();
    std::vector<std::unique_ptr<Transfer>> queued;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued.swap(queued_);
        stopped_ = true;
    }
}

void HttpClient::post(std::unique_ptr<Transfer> t, bool succeeded, int status, std::string error) {
    // Built here, delivered on the main thread. The task takes over the
    // transfer's reference to the request, so that the last release of the
    // request (and of its target) happens on the main thread.
    auto* response = new HttpResponse(t->request.get());
    response->setSucceeded(succeeded);
    response->setStatusCode(status);
    response->setBody(std::move(t->received));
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

void HttpClient::run() {
    CURLM* multi = static_cast<CURLM*>(multi_);
    for (;;) {
        std::vector<std::unique_ptr<Transfer>> incoming;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            incoming.swap(queued_);
        }
        for (auto& t : incoming) {
            std::string error;
            if (!configure(t.get(), &error)) {
                post(std::move(t), false, -1, error);
                continue;
            }
            CURLMcode added = curl_multi_add_handle(multi, t->easy);
            if (added != CURLM_OK) {
                post(std::move(t), false, -1,
                     std::string("curl_multi_add_handle: ") + curl_multi_strerror(added));
                continue;
            }
            active_.push_back(std::move(t));
        }

        int running = 0;
        curl_multi_perform(multi, &running);

        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            CURLcode result = msg->data.result;
            Transfer* done = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &done);
            auto it = std::find_if(
                active_.begin(), active_.end(),
                [done](const std::unique_ptr<Transfer>& t) { return t.get() == done; });
            curl_multi_remove_handle(multi, easy);
            if (it == active_.end()) continue;
            std::unique_ptr<Transfer> t = std::move(*it);
            active_.erase(it);

            long code = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            const int status = code > 0 ? static_cast<int>(code) : -1;
            std::string error;
            if (result != CURLE_OK) error = t->error[0] ? t->error : curl_easy_strerror(result);
            post(std::move(t), result == CURLE_OK && status == 200, status, std::move(error));
        }

        // Returns on socket activity, on curl's own next timeout, on
        // curl_multi_wakeup (send, shutdown), or after a second at most.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

}  // namespace rc
