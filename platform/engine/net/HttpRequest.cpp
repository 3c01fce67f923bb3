#include "platform/engine/net/HttpRequest.h"

namespace rc {

HttpRequest::~HttpRequest() = default;

void HttpRequest::setResponseCallback(Object* target, Callback callback) {
    target_.reset(target);
    callback_ = std::move(callback);
}

void HttpRequest::deliver(HttpClient* client, HttpResponse* response) {
    // Taken out first: the callback may set a new callback for a new send,
    // and the target must be released even when the callback throws.
    Callback callback = std::move(callback_);
    callback_ = nullptr;
    Retained<Object> target = std::move(target_);
    if (callback) callback(client, response);
}

}  // namespace rc
