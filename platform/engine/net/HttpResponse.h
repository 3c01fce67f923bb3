// The answer to one HttpRequest, made by the HTTP client's worker and handed
// to the request's callback on the main thread. It retains its request.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/base/Object.h"
#include "platform/engine/net/HttpRequest.h"

namespace rc {

class HttpResponse : public Object {
public:
    explicit HttpResponse(HttpRequest* request) : request_(request) {}

    HttpRequest* request() const { return request_.get(); }
    // True only when the transfer completed and the status code is 200.
    bool succeeded() const { return succeeded_; }
    // The HTTP status code, or -1 when no response arrived or its body
    // passed the request's cap.
    int statusCode() const { return statusCode_; }
    // The response body as received (any byte values), also for failures;
    // empty when the body passed its cap.
    const std::vector<char>& body() const { return body_; }
    // libcurl's error text for a failed transfer; empty when the transfer
    // itself went through (a 404, for instance).
    const std::string& errorText() const { return errorText_; }

    // Filled in by the client.
    void setSucceeded(bool succeeded) { succeeded_ = succeeded; }
    void setStatusCode(int code) { statusCode_ = code; }
    void setBody(std::vector<char> body) { body_ = std::move(body); }
    void setErrorText(std::string text) { errorText_ = std::move(text); }

private:
    Retained<HttpRequest> request_;
    bool succeeded_ = false;
    int statusCode_ = -1;
    std::vector<char> body_;
    std::string errorText_;
};

}  // namespace rc
