/*
 * Manages a byte array that can be longer than the message in it.
 */
#include "sources/net/Message.h"

#include <cstring>
#include <new>

namespace reel {

// A length of 0 or -5 gives length 0 and a one-byte array, so data is not null.
Message::Message(int length)
    : data(nullptr),
      length(length > 0 ? length : 0),
      capacity_(this->length > 0 ? this->length : 1) {
    data = new char[capacity_]();
}

Message::Message(const char* bytes, int length) : Message(length) {
    if (this->length > 0) std::memcpy(data, bytes, static_cast<size_t>(this->length));
}

Message::~Message() { delete[] data; }

bool Message::resize(int newLength) {
    if (newLength < 0) newLength = 0;
    if (newLength > capacity_) {
        char* bigger = new (std::nothrow) char[newLength];
        if (!bigger) return false;
        // Freed only once the larger array exists, so a failed allocation changes nothing.
        delete[] data;
        data = bigger;
        capacity_ = newLength;
    }
    length = newLength;
    return true;
}

}  // namespace reel
