// Frame cutting driven directly, with the reads split exactly as each case
// needs (a socket cannot promise how bytes are grouped into reads).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sources/codecs/ByteBuffer.h"
#include "sources/net/FrameCutter.h"
#include "sources/net/Message.h"
#include "tests/net/FrameFeed.h"
#include "tests/net/LoopbackTcp.h"

namespace rc::test {
namespace {

using reel::ByteBuffer;
using reel::FrameCut;
using reel::Message;

// Plays the receive loop for the frame cutter: read() appends bytes to the buffer, the cutter
// takes whole frames off its front, and the frames are kept as strings for comparison. Buffer and
// frames live on between reads, so a partial frame is finished by a later read and independent
// cases each use a new Feed. After a refusal the buffer is not compacted, so no test reads into
// that Feed again.
struct Feed {
    ByteBuffer buffer{61440};
    std::vector<std::string> frames;

    // Feeds `bytes` as one read; returns the cutter's verdict.
    FrameCut read(const std::string& bytes) {
        EXPECT_LE(static_cast<int>(bytes.size()), buffer.remaining());
        // Copies at the position without moving it, because cutFrames advances by the same count
        // itself.
        std::memcpy(buffer.getBuffer() + buffer.getPosition(), bytes.data(), bytes.size());
        return cutFrames(buffer, static_cast<int>(bytes.size()), [this](Message* m) {
            // The callback owns the message, so the bytes are copied out before it is released.
            frames.emplace_back(m->data, static_cast<size_t>(m->length));
            m->release();
        });
    }
};

TEST(FrameCutter, FrameArrivingOneByteAtATimeIsDeliveredOnceWhenComplete) {
    Feed feed;
    std::string f = frame(40, 7);
    for (size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(feed.read(f.substr(i, 1)), FrameCut::Ok);
        // With 40 bytes the count stays 0 through i = 38 and becomes 1 at i = 39.
        EXPECT_EQ(feed.frames.size(), i + 1 == f.size() ? 1u : 0u) << "after byte " << i;
    }
    EXPECT_EQ(feed.frames[0], f);
}

TEST(FrameCutter, TwoFramesAndThreeBytesOfAThirdInOneRead) {
    Feed feed;
    std::string a = frame(10, 1), b = frame(300, 2), c = frame(20, 3);
    EXPECT_EQ(feed.read(a + b + c.substr(0, 3)), FrameCut::Ok);
    ASSERT_EQ(feed.frames.size(), 2u);
    EXPECT_EQ(feed.frames[0], a);
    EXPECT_EQ(feed.frames[1], b);
    EXPECT_EQ(feed.read(c.substr(3)), FrameCut::Ok);
    ASSERT_EQ(feed.frames.size(), 3u);
    EXPECT_EQ(feed.frames[2], c);
}

TEST(FrameCutter, FramesBelowSevenBytesWaitForMoreBytes) {
    for (int total : {4, 5, 6}) {
        Feed feed;
        std::string small = frame(total, 9);
        EXPECT_EQ(feed.read(small), FrameCut::Ok);
        EXPECT_TRUE(feed.frames.empty()) << total;
        std::string next = frame(8, 4);
        // Tops the buffer up to exactly seven bytes: a 4-byte frame needs 3 more. That frees the
        // small frame, and the start of the next one stays buffered.
        EXPECT_EQ(feed.read(next.substr(0, 7 - total)), FrameCut::Ok);
        ASSERT_EQ(feed.frames.size(), 1u) << total;
        EXPECT_EQ(feed.frames[0], small);
        EXPECT_EQ(feed.read(next.substr(7 - total)), FrameCut::Ok);
        ASSERT_EQ(feed.frames.size(), 2u) << total;
        EXPECT_EQ(feed.frames[1], next);
    }
}

TEST(FrameCutter, FrameOfTheWholeBufferIsDeliveredAndOneByteMoreIsRefused) {
    Feed fits;
    std::string biggest = frame(61440, 5);
    // 30000 and then 31440 bytes fill the 61440-byte buffer exactly.
    EXPECT_EQ(fits.read(biggest.substr(0, 30000)), FrameCut::Ok);
    EXPECT_EQ(fits.read(biggest.substr(30000)), FrameCut::Ok);
    ASSERT_EQ(fits.frames.size(), 1u);
    EXPECT_EQ(fits.frames[0], biggest);

    Feed tooLarge;
    // Four length bytes and "abc" make the seven the cutter waits for, so the refusal comes from
    // the length alone, without the body.
    EXPECT_EQ(tooLarge.read(be32(61441) + "abc"), FrameCut::TooLarge);
    EXPECT_TRUE(tooLarge.frames.empty());
}

TEST(FrameCutter, LengthFieldsBelowFourAreRefusedAfterTheGoodFrames) {
    // The length counts its own four bytes, so 4 is the smallest valid value.
    for (int bad : {0, 1, 3, -1, -61440}) {
        Feed feed;
        std::string good = frame(9);
        EXPECT_EQ(feed.read(good + be32(bad) + "xyz"), FrameCut::BadLength) << bad;
        ASSERT_EQ(feed.frames.size(), 1u) << bad;
        EXPECT_EQ(feed.frames[0], good);
    }
}

TEST(FrameCutter, DeliveredFrameStartsWithItsLengthAndKeepsZeroBytes) {
    Feed feed;
    // The explicit count 8 keeps the zero bytes, which would otherwise end the literal; with the
    // prefix that makes 12.
    std::string f = be32(12) + std::string("\0\0a\0b\0\0\0", 8);
    EXPECT_EQ(feed.read(f), FrameCut::Ok);
    ASSERT_EQ(feed.frames.size(), 1u);
    EXPECT_EQ(feed.frames[0].size(), 12u);
    EXPECT_EQ(feed.frames[0].substr(0, 4), be32(12));
    EXPECT_EQ(feed.frames[0], f);
}

}  // namespace
}  // namespace rc::test
