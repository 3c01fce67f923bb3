// One block of bytes travelling through the socket client: an outgoing frame
// from the scripts, or an incoming frame or error record for them. The
// message owns `data`; whoever holds the message's reference owns both.
#pragma once

#include "platform/engine/base/Object.h"

namespace reel {

class Message : public rc::Object {
public:
    // `length` bytes of zeroes (none for a length of 0 or below).
    explicit Message(int length);
    // A copy of `length` bytes from `bytes`.
    Message(const char* bytes, int length);
    ~Message() override;

    // Makes the message `length` bytes long (0 or above) for reuse, keeping
    // its array when it is large enough; the bytes are left undefined.
    // False, with the message unchanged, when no larger array can be had.
    bool resize(int length);
    // Bytes the array holds, length included.
    int capacity() const { return capacity_; }

    char* data;
    int length;

private:
    int capacity_;
};

}  // namespace reel
