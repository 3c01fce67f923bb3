// Engine string: a reference-counted text (bytes, may hold zeros). Texts that
// host queries hand back are created autoreleased and so live until the end
// of the current frame; a caller that keeps one longer retains or copies it.
#pragma once

#include <string>

#include "platform/engine/base/Object.h"

namespace rc {

class EngineString : public Object {
public:
    explicit EngineString(std::string text) : text_(std::move(text)) {}
    // A new autoreleased engine string.
    static EngineString* create(std::string text);

    const std::string& text() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    std::size_t length() const { return text_.size(); }

private:
    std::string text_;
};

}  // namespace rc
