/*
 * Allocates, fills and frees the byte array that a message owns.
 */
#include "sources/net/Message.h"

#include <cstring>

namespace reel {

Message::Message(int length) : data(nullptr), length(length > 0 ? length : 0) {
    // At least one byte is allocated, so data is non-null even for length 0; the trailing
    // parentheses zero the array.
    data = new char[this->length > 0 ? this->length : 1]();
}

Message::Message(const char* bytes, int length) : Message(length) {
    if (this->length > 0) std::memcpy(data, bytes, static_cast<size_t>(this->length));
}

Message::~Message() { delete[] data; }

}  // namespace reel
