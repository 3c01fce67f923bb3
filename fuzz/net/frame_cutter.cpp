// Feeds fuzzer bytes to the frame cutter in fuzzer-chosen read sizes, the way
// the receive thread does, and checks every frame delivered: whole, in
// stream order, its length field equal to its size, and the buffer never
// left without room (a full buffer would make the receive thread spin).
//
// Input: a sequence of [size byte][bytes...]. A size byte below 0xF0 reads
// (b % 64) + 1 bytes; 0xF0 and above read (b - 0xEF) * 4096 bytes, so large
// frames are reachable too. Each read is clipped to the buffer's free room.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sources/codecs/ByteBuffer.h"
#include "sources/net/FrameCutter.h"
#include "sources/net/Message.h"
#include "tests/net/FrameFeed.h"

using reel::ByteBuffer;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

int readBE32(const char* p) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<int>((static_cast<uint32_t>(u[0]) << 24) | (u[1] << 16) | (u[2] << 8) |
                            u[3]);
}

}  // namespace

// Under libFuzzer the cutter's per-frame lines would drown the run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteBuffer buffer(61440);
    std::string stream;    // every byte read so far
    size_t delivered = 0;  // bytes of `stream` handed out as frames
    size_t at = 0;
    while (at < size) {
        uint8_t sizeByte = data[at++];
        size_t want =
            sizeByte < 0xF0 ? (sizeByte % 64) + 1 : static_cast<size_t>(sizeByte - 0xEF) * 4096;
        size_t room = static_cast<size_t>(buffer.remaining());
        require(room > 0);
        size_t n = want < size - at ? want : size - at;
        if (n > room) n = room;
        std::memcpy(buffer.getBuffer() + buffer.getPosition(), data + at, n);
        stream.append(reinterpret_cast<const char*>(data + at), n);
        at += n;

        reel::FrameCut cut =
            rc::test::cutFrames(buffer, static_cast<int>(n), [&](reel::Message* m) {
                require(m->length >= 4 && m->length <= 61440);
                require(readBE32(m->data) == m->length);
                require(delivered + static_cast<size_t>(m->length) <= stream.size());
                require(std::memcmp(m->data, stream.data() + delivered,
                                    static_cast<size_t>(m->length)) == 0);
                delivered += static_cast<size_t>(m->length);
                m->release();
            });
        if (cut != reel::FrameCut::Ok) {
            // The bad length field starts right after the last frame delivered.
            require(stream.size() - delivered >= 7);
            int length = readBE32(stream.data() + delivered);
            require(cut == reel::FrameCut::TooLarge ? length > 61440 : length < 4);
            return 0;
        }
        // Filling shape again, holding exactly the undelivered rest.
        size_t kept = stream.size() - delivered;
        require(buffer.getLimit() == 61440);
        require(static_cast<size_t>(buffer.getPosition()) == kept);
        require(std::memcmp(buffer.getBuffer(), stream.data() + delivered, kept) == 0);
        if (kept >= 7) {
            int length = readBE32(buffer.getBuffer());
            require(length >= 4 && static_cast<size_t>(length) > kept);
        }
    }
    return 0;
}
