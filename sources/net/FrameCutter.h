// Cuts the socket client's receive stream into frames. A frame is a 4-byte
// big-endian total length L (counting those 4 bytes) and L - 4 body bytes.
// Frames are examined only once at least 7 bytes are buffered, so a 5- or
// 6-byte frame waits for more bytes. Kept apart from the receive thread so
// that tests and the fuzzer can drive it with any sequence of reads.
#pragma once

#include <functional>

class ByteBuffer;

namespace reel {

class Message;

enum class FrameCut {
    Ok,         // every whole frame delivered, the partial rest kept
    TooLarge,   // a length field above the buffer's capacity
    BadLength,  // a length field below 4, which cannot describe a frame
};

// `buffer` is in filling shape and `n` bytes were just read into it at its
// position. Advances past them, hands every whole frame, prefix included, to
// `deliver` as a new Message (the callee owns it), prints
// "message length: %d \n" for each, and compacts the partial rest to the
// front. On TooLarge or BadLength the frames before the bad one have been
// delivered and the buffer holds the rest; the connection must end.
FrameCut cutFrames(ByteBuffer& buffer, int n, const std::function<void(Message*)>& deliver);

}  // namespace reel
