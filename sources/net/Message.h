// One block of bytes travelling through the socket client: an outgoing frame
// from the scripts, or an incoming frame or error record for them. The
// message owns `data`; whoever holds the message's reference owns both.
#pragma once

#include <memory>
#include <vector>

#include "platform/engine/base/Object.h"

namespace reel {

class Message : public rc::Object {
public:
    // `length` bytes of zeroes (none for a length of 0 or below).
    explicit Message(int length);
    // A copy of `length` bytes from `bytes`.
    Message(const char* bytes, int length);
    ~Message() override;

    char* data;
    int length;
};

// The whole frames of one read, back to back from the start of the array
// they were read into (each with its own length field), for the owner to
// deliver without a message per frame. Used by one thread at a time: the
// receive thread fills it, the owner delivers from it, then it is reused.
struct FrameBlock {
    explicit FrameBlock(int capacity) : bytes(new char[capacity]), capacity(capacity) {}

    std::unique_ptr<char[]> bytes;
    int capacity;
    // Length of every frame, in stream order.
    std::vector<int> lengths;
    // The first frame not yet delivered, and where it starts.
    size_t next = 0;
    int offset = 0;

    bool delivered() const { return next == lengths.size(); }
    // Makes it empty for reuse, keeping its arrays.
    void reset() {
        lengths.clear();
        next = 0;
        offset = 0;
    }
};

}  // namespace reel
