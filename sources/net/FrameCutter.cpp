#include "sources/net/FrameCutter.h"

#include <cstdio>

#include "sources/codecs/ByteBuffer.h"
#include "sources/net/Message.h"

namespace reel {

FrameCut cutFrames(ByteBuffer& buffer, int n, const std::function<void(Message*)>& deliver) {
    buffer.setPosition(buffer.getPosition() + n);
    buffer.flip();
    while (buffer.remaining() > 6) {
        int frameLength = buffer.getLength(0);
        // Without this check a length of 0 would never advance and 1 to 3
        // (or a negative length) would deliver pieces of the next frame.
        if (frameLength < 4) return FrameCut::BadLength;
        if (buffer.remaining() < frameLength) {
            if (frameLength > buffer.getCapacity()) return FrameCut::TooLarge;
            break;
        }
        Message* message = new Message(frameLength);
        std::printf("message length: %d \n", frameLength);
        buffer.get(message->data, 0, frameLength);
        deliver(message);
    }
    buffer.compact();
    return FrameCut::Ok;
}

}  // namespace reel
