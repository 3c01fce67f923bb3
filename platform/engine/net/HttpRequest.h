// One HTTP request for the engine HTTP client: method, URL, body bytes,
// extra headers, a tag text, and who receives the response. The request
// retains its response target from setResponseCallback() until the response
// has been delivered, so the target outlives the transfer. The client copies
// what it sends at send() time; changing a request afterwards does not
// change a transfer in flight. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/engine/base/Object.h"

namespace rc {

class HttpClient;
class HttpResponse;

class HttpRequest : public Object {
public:
    enum class Method { GET, POST, PUT, DELETE };
    // Called on the main thread with the client that sent the request and
    // the response (valid for the duration of the call; retain to keep it).
    using Callback = std::function<void(HttpClient* client, HttpResponse* response)>;

    HttpRequest() = default;
    ~HttpRequest() override;

    void setMethod(Method method) { method_ = method; }
    Method method() const { return method_; }
    void setUrl(std::string url) { url_ = std::move(url); }
    const std::string& url() const { return url_; }
    // The body is copied; any byte values, zeros included.
    void setBody(const char* data, std::size_t length) { body_.assign(data, data + length); }
    const std::vector<char>& body() const { return body_; }
    // Extra header lines, "Name: value" each.
    void setHeaders(std::vector<std::string> headers) { headers_ = std::move(headers); }
    const std::vector<std::string>& headers() const { return headers_; }
    void setTag(std::string tag) { tag_ = std::move(tag); }
    // The most body bytes accepted for this request; 0 (the default): the
    // client's cap, the setting "http_max_body_bytes".
    void setMaxBodyBytes(std::int64_t bytes) { maxBodyBytes_ = bytes; }
    std::int64_t maxBodyBytes() const { return maxBodyBytes_; }
    const std::string& tag() const { return tag_; }

    // Sets who is answered: `target` (may be null) is retained until the
    // response is delivered or the callback is replaced; `callback` usually
    // calls a member of the target.
    void setResponseCallback(Object* target, Callback callback);
    Object* target() const { return target_.get(); }

private:
    friend class HttpClient;
    // Calls the callback once, then forgets callback and target (releasing
    // the target), so one send answers once. Main thread.
    void deliver(HttpClient* client, HttpResponse* response);

    Method method_ = Method::GET;
    std::string url_;
    std::vector<char> body_;
    std::vector<std::string> headers_;
    std::string tag_;
    std::int64_t maxBodyBytes_ = 0;
    Retained<Object> target_;
    Callback callback_;
};

}  // namespace rc
