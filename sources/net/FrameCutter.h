// Cuts the socket client's receive stream into frames. A frame is a 4-byte
// big-endian total length L (counting those 4 bytes) and L - 4 body bytes.
// Frames are examined only once at least 7 bytes are buffered, so a 5- or
// 6-byte frame waits for more bytes. Kept apart from the receive thread so
// that tests and the fuzzer can drive it with any sequence of reads
// (tests/net/FrameFeed.h feeds it through a byte buffer).
#pragma once

namespace reel {

enum class FrameCut {
    Ok,         // every whole frame delivered, the partial rest kept
    TooLarge,   // a length field above the buffer's capacity
    BadLength,  // a length field below 4, which cannot describe a frame
};

// The cut over plain bytes: calls `frame(bytes, length)` for every whole
// frame in the `end` bytes at `base`, and answers in *consumed where the
// partial rest begins. `capacity` is the size of the array the bytes fill:
// a frame longer than it can never be whole (TooLarge).
template <class OnFrame>
FrameCut cutFrameBytes(const char* base, int end, int capacity, int* consumed, OnFrame&& frame) {
    FrameCut result = FrameCut::Ok;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(base);
    int at = 0;
    while (end - at > 6) {
        const unsigned char* p = bytes + at;
        int frameLength = static_cast<int>((static_cast<unsigned>(p[0]) << 24) |
                                           (static_cast<unsigned>(p[1]) << 16) |
                                           (static_cast<unsigned>(p[2]) << 8) | p[3]);
        // Without this check a length of 0 would never advance and 1 to 3
        // (or a negative length) would deliver pieces of the next frame.
        if (frameLength < 4) {
            result = FrameCut::BadLength;
            break;
        }
        if (end - at < frameLength) {
            if (frameLength > capacity) result = FrameCut::TooLarge;
            break;
        }
        frame(reinterpret_cast<const char*>(p), frameLength);
        at += frameLength;
    }
    *consumed = at;
    return result;
}

}  // namespace reel
