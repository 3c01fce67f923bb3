// The frame cut (sources/net/FrameCutter.h) over a byte buffer that reads
// fill, for the frame-cutter test and fuzzer: the cut as a receive loop over
// one ByteBuffer would make it, which the socket client itself no longer is
// (it cuts its reads in blocks of its own).
#pragma once

#include <cstdio>
#include <functional>

#include "sources/codecs/ByteBuffer.h"
#include "sources/net/FrameCutter.h"
#include "sources/net/Message.h"

namespace rc::test {

// `buffer` is in filling shape and `n` bytes were just read into it at its
// position. Advances past them, calls `frame(bytes, length)` for every whole
// frame, prefix included, with the bytes inside the buffer (valid only during
// the call), and compacts the partial rest to the front. Prints nothing. On
// TooLarge or BadLength the frames before the bad one have been handed out
// and the buffer holds the rest; the connection must end.
template <class OnFrame>
reel::FrameCut cutFramesInPlace(reel::ByteBuffer& buffer, int n, OnFrame&& frame) {
    buffer.setPosition(buffer.getPosition() + n);
    buffer.flip();
    int at = 0;
    reel::FrameCut result = reel::cutFrameBytes(buffer.getBuffer(), buffer.getLimit(),
                                                buffer.getCapacity(), &at, frame);
    buffer.setPosition(at);
    if (result == reel::FrameCut::Ok) buffer.compact();
    return result;
}

// The same cut, handing every whole frame to `deliver` as a new Message
// (the callee owns it) and printing "message length: %d \n" for each.
inline reel::FrameCut cutFrames(reel::ByteBuffer& buffer, int n,
                                const std::function<void(reel::Message*)>& deliver) {
    return cutFramesInPlace(buffer, n, [&](const char* bytes, int length) {
        reel::Message* message = new reel::Message(bytes, length);
        std::printf("message length: %d \n", length);
        deliver(message);
    });
}

}  // namespace rc::test
