/*
 * Turns the frames cut from a receive buffer into messages for a callback.
 */
#include "sources/net/FrameCutter.h"

#include <cstdio>

#include "sources/net/Message.h"

namespace reel {

FrameCut cutFrames(ByteBuffer& buffer, int n, const std::function<void(Message*)>& deliver) {
    return cutFramesInPlace(buffer, n, [&](const char* bytes, int length) {
        // Copied, because the buffer is compacted afterwards.
        Message* message = new Message(bytes, length);
        std::printf("message length: %d \n", length);
        deliver(message);
    });
}

}  // namespace reel
