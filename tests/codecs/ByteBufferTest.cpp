// ByteBuffer encodings, shapes and the exact bounds lines it prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sources/codecs/ByteBuffer.h"

namespace rc::test {
namespace {

using reel::ByteBuffer;
using reel::readIntFromBuffer;

// Checks a fixed-size byte buffer with big-endian fields: the bytes it writes, the values it reads
// back, and the exact line it prints when a bound is exceeded. Writes start at the position and
// are bounded by the capacity, reads by the limit; flip() turns what was written into the readable
// range. A refused read or write prints its line and leaves the position alone, so the tests
// compare both the captured output and the state afterwards. The helpers here take the bytes up to
// the position, capture printed text and make a buffer ready for reading.
std::string bytes(ByteBuffer& b) { return std::string(b.getBuffer(), b.getPosition()); }

// Returns what the action prints to stdout. GoogleTest allows one stdout capture at a time, so an
// action must not call this function itself.
std::string printedBy(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    // Pushes out text still held in the stdio buffer before the capture is read.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The result has position 0 and its limit at the data size, so it can be read without flip(). The
// size comes from the string, which lets callers pass data with zero bytes.
ByteBuffer filled(const std::string& data) {
    return ByteBuffer(data.data(), 0, static_cast<int>(data.size()));
}

TEST(ByteBuffer, WritesBigEndianEncodings) {
    // Expected texts with zero bytes are built with an explicit length, since a plain literal
    // would end at the first zero. Some literals are split, as in "\x00\x02" "ab", because a and b
    // are hex digits and would otherwise be taken into the escape before them.
    struct Case {
        const char* name;
        std::function<void(ByteBuffer&)> write;
        std::string expected;
    };
    const Case cases[] = {
        {"byte", [](ByteBuffer& b) { b.putByte(-1); }, "\xFF"},
        {"int as byte", [](ByteBuffer& b) { b.put(0x1234); }, "\x34"},
        {"booleans",
         [](ByteBuffer& b) {
             b.putBoolean(true);
             b.putBoolean(false);
         },
         std::string("\x01\x00", 2)},
        {"short", [](ByteBuffer& b) { b.putShort(-2); }, "\xFF\xFE"},
        {"int", [](ByteBuffer& b) { b.putInt(0x01020304); }, "\x01\x02\x03\x04"},
        {"float", [](ByteBuffer& b) { b.putFloat(1.0f); }, std::string("\x3F\x80\x00\x00", 4)},
        {"long", [](ByteBuffer& b) { b.putLong(-2); }, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE"},
        {"utf", [](ByteBuffer& b) { b.putUTF("ab"); },
         std::string("\x00\x02"
                     "ab",
                     4)},
        {"empty utf", [](ByteBuffer& b) { b.putUTF(std::string()); }, std::string("\x00\x00", 2)},
        {"utf stops at zero", [](ByteBuffer& b) { b.putUTF(std::string("a\0b", 3)); },
         std::string("\x00\x01"
                     "a",
                     3)},
        {"bytes", [](ByteBuffer& b) { b.put("xabcx", 1, 3); }, "abc"},
        {"short array",
         [](ByteBuffer& b) {
             // An array is a four-byte element count followed by the elements in their own
             // encoding, here 00 01 and FF FF.
             std::vector<short> v = {1, -1};
             b.putArray(v);
         },
         std::string("\x00\x00\x00\x02\x00\x01\xFF\xFF", 8)},
        {"string array",
         [](ByteBuffer& b) {
             // Each string carries its own two-byte count, so the empty one still takes two bytes:
             // 4 + 3 + 2 = 9.
             std::vector<std::string> v = {"a", ""};
             b.putArray(v);
         },
         std::string("\x00\x00\x00\x02\x00\x01"
                     "a\x00\x00",
                     9)},
        {"bool array",
         [](ByteBuffer& b) {
             // std::vector<bool> keeps packed bits and has no plain array of bool behind it, yet
             // each element must come out as a whole byte.
             std::vector<bool> v = {true, false};
             b.putArray(v);
         },
         std::string("\x00\x00\x00\x02\x01\x00", 6)},
    };
    for (const Case& c : cases) {
        // A new buffer for each case starts at position 0, so bytes() returns only what this case
        // wrote.
        ByteBuffer b(64);
        c.write(b);
        EXPECT_EQ(bytes(b), c.expected) << c.name;
    }
}

TEST(ByteBuffer, ReadsWhatItWrites) {
    // The fields carry no type tags, so the reads below must follow the order of the writes
    // exactly.
    ByteBuffer b(128);
    b.putByte(-5);
    b.putShort(-32768);
    b.putInt(-2);
    b.putFloat(-0.25f);
    b.putLong(0x0102030405060708LL);
    b.putUTF("hello");
    std::vector<int> ints = {7, -7};
    b.putArray(ints);
    // The set bit lies above the low 32, so losing the upper half of a long would show.
    std::vector<long long> longs = {1LL << 40};
    b.putArray(longs);
    // Sets the limit to the 50 bytes written and the position back to 0.
    b.flip();
    EXPECT_EQ(b.getByte(), -5);
    EXPECT_EQ(b.getShort(), -32768);
    EXPECT_EQ(b.getInt(), -2);
    EXPECT_EQ(b.getFloat(), -0.25f);
    EXPECT_EQ(b.getLong(), 0x0102030405060708LL);
    EXPECT_EQ(b.getUTF(), "hello");
    std::vector<int> ints2;
    b.getArray(ints2);
    EXPECT_EQ(ints2, ints);
    std::vector<long long> longs2;
    b.getArray(longs2);
    EXPECT_EQ(longs2, longs);
    // Nothing left over means that each read took exactly as many bytes as its write produced.
    EXPECT_EQ(b.remaining(), 0);
}

TEST(ByteBuffer, ReadsSignedAndCountedValues) {
    // The high bit must act as the sign: hex 8000 is -32768, not 32768.
    ByteBuffer s = filled(std::string("\x80\x00", 2));
    EXPECT_EQ(s.getShort(), -32768);
    ByteBuffer i = filled("\xFF\xFF\xFF\xFE");
    EXPECT_EQ(i.getInt(), -2);
    // Used up in order: one byte for the boolean, one for get(), two for the text count and one
    // for the array element.
    ByteBuffer t = filled(std::string("\x00\x00\xFF\xFF\x02", 5));
    EXPECT_EQ(t.getBoolean(), false);
    EXPECT_EQ(t.get(), 0);
    std::string u;
    EXPECT_TRUE(t.getUTF(u));  // FF FF counts as empty and takes only the count bytes
    EXPECT_EQ(u, "");
    EXPECT_EQ(t.getPosition(), 4);
    std::vector<signed char> v;
    // With the count passed in, no count is read from the data; the single byte left is the
    // element.
    t.getArray(v, 1);
    EXPECT_EQ(v, std::vector<signed char>{2});
}

TEST(ByteBuffer, LongTextKeepsOnlyItsWrappedCount) {
    ByteBuffer b(16);
    // 40000 is hex 9C40, which as a signed 16-bit count is -25536. The call still answers true and
    // prints nothing, and only the two count bytes are stored, which is why 16 bytes are enough
    // for this test.
    std::string printed = printedBy([&] { EXPECT_TRUE(b.putUTF(std::string(40000, 'x'))); });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(bytes(b), "\x9C\x40");
    b.flip();
    EXPECT_EQ(b.getShort(), -25536);
}

TEST(ByteBuffer, PrintsBoundsLinesAndKeepsItsState) {
    struct Case {
        std::function<void(ByteBuffer&)> op;
        std::string line;
    };
    // Each runs on a 3-byte buffer with position 1 and limit 2.
    const Case cases[] = {
        {[](ByteBuffer& b) { b.put("abcd", 0, 3); },
         "error -ByteBuffer::put(const char* bytes,int offset,int "
         "len)---position=1,len=3,capacity=3\n"},
        {[](ByteBuffer& b) {
             // The first short fills offsets 1 and 2 although the limit is 2, because writes are
             // held by the capacity; the second finds the position at 3.
             b.putShort(1);
             b.putShort(1);
         },
         "error -ByteBuffer::putShort---position=3,len=2,capacity=3\n"},
        {[](ByteBuffer& b) { b.putInt(1); },
         "error ByteBuffer::putInt--position=1,len=4,capacity=3\n"},
        {[](ByteBuffer& b) { b.putFloat(1); },
         "error -ByteBuffer::putFloat---position=1,len=4,capacity=3\n"},
        {[](ByteBuffer& b) { b.putLong(1); },
         "error ByteBuffer::putLong-position=1,len=8,capacity=3\n"},
        {[](ByteBuffer& b) { b.setIntAt(1, 0); },
         "error ByteBuffer::setIntAt--index=0,len=4,capacity=3\n"},
        {[](ByteBuffer& b) { b.putUTF("ab"); },
         "error ByteBuffer::putUTF----position=1,len=4,capacity=3\n"},
        {[](ByteBuffer& b) {
             // Passing the limit prints a line but still moves the position, as the second line
             // with position=3 shows. Both lines are expected, in this order.
             b.setPosition(3);
             b.putByte(1);
         },
         "error ByteBuffer::setPosition p> limit------------p=3,limit=2\n"
         "error ByteBuffer::putByte----position=3,len=1,capacity=3\n"},
        {[](ByteBuffer& b) {
             b.setPosition(3);
             b.put(1);
         },
         "error ByteBuffer::setPosition p> limit------------p=3,limit=2\n"
         "error ByteBuffer::put---position=3,len=1,capacity=3\n"},
        {[](ByteBuffer& b) {
             b.setPosition(3);
             b.putBoolean(true);
         },
         "error ByteBuffer::setPosition p> limit------------p=3,limit=2\n"
         "error putBoolean position+len> limit------------position=3,len=1,capacity=3\n"},
        {[](ByteBuffer& b) { b.getShort(); },
         "error ByteBuffer::getShort() position+2> limit------------position=1,limit=2\n"},
        {[](ByteBuffer& b) { b.getInt(); },
         "error ByteBuffer::getInt() position+4> limit------------position=1,limit=2\n"},
        {[](ByteBuffer& b) { b.getFloat(); },
         "error ByteBuffer::getFloat() position+4> limit------------position=1,limit=2\n"},
        {[](ByteBuffer& b) { b.getLong(); },
         "error ByteBuffer::getLong() position+8> limit------------position=1,limit=2\n"},
        {[](ByteBuffer& b) {
             // The first read takes the one byte left below the limit; the second one is refused
             // at position 2.
             b.get();
             b.get();
         },
         "error ByteBuffer::get() position+1> limit------------position=2,limit=2\n"},
        {[](ByteBuffer& b) {
             b.getByte();
             b.getByte();
         },
         "error ByteBuffer::getByte() position+1> limit------------position=2,limit=2\n"},
        {[](ByteBuffer& b) {
             b.getBoolean();
             b.getBoolean();
         },
         "error ByteBuffer::getBoolean() position+1> limit------------position=2,limit=2\n"},
    };
    for (const Case& c : cases) {
        ByteBuffer b(3);
        // Gives the bytes known values, since some of the operations read them.
        b.getBuffer()[0] = b.getBuffer()[1] = b.getBuffer()[2] = 0;
        // flip() takes the limit from the position, so moving to 2 first gives limit 2; the
        // position is then set to 1 again because flip() resets it to 0.
        b.setPosition(2);
        b.flip();
        b.setPosition(1);
        EXPECT_EQ(printedBy([&] { c.op(b); }), c.line);
    }
}

TEST(ByteBuffer, FailedWritesChangeNothing) {
    // Room for one int and three bytes more, so the refused writes miss by one byte (putInt), five
    // (putLong) and two (putUTF, which needs 2 + 3).
    ByteBuffer b(7);
    printedBy([&] {
        EXPECT_TRUE(b.putInt(0x01020304));   // exactly 4 free
        EXPECT_FALSE(b.putInt(0x05060708));  // 3 free
        EXPECT_FALSE(b.putLong(1));
        EXPECT_FALSE(b.putUTF("abc"));
    });
    EXPECT_EQ(b.getPosition(), 4);
    // Fits exactly into the three free bytes, which shows that the refused writes used none of
    // them.
    EXPECT_TRUE(b.put("xyz", 0, 3));
    EXPECT_EQ(std::string(b.getBuffer(), 7), "\x01\x02\x03\x04xyz");
}

TEST(ByteBuffer, FailedReadsAnswerZeroAndStay) {
    // With no capacity at all even a one-byte read must be refused; the 0 it returns is told apart
    // from real data only by the printed line.
    ByteBuffer empty(0);
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(empty.get(), 0); }),
              "error ByteBuffer::get() position+1> limit------------position=0,limit=0\n");
    EXPECT_EQ(empty.getPosition(), 0);

    ByteBuffer b = filled("abc");
    char out[5] = {'x', 'x', 'x', 'x', 'x'};
    // Four bytes are asked for, to be stored from out[1] on, but only three can be read. The
    // request is refused as a whole instead of being cut short.
    EXPECT_EQ(printedBy([&] { EXPECT_FALSE(b.get(out, 1, 4)); }),
              "error ByteBuffer::get(char* bytes,int offset,int len) position+len> "
              "limit------------position=0,len=4,"
              "limit=3\n");
    EXPECT_EQ(std::string(out, 1), "x");
    EXPECT_EQ(b.getPosition(), 0);
    // The refused read took nothing, so all three bytes are still there.
    EXPECT_TRUE(b.get(out, 3));
    EXPECT_EQ(std::string(out, 3), "abc");
}

TEST(ByteBuffer, ReadsHeldByTheLimitWhereTheCountPointsPastIt) {
    // A text count reaching past the limit.
    ByteBuffer utf =
        filled(std::string("\x00\x05"
                           "ab",
                           4));
    // Filled beforehand to show that a failed read empties the string rather than leaving the old
    // text.
    std::string text = "stale";
    // len=7 is the two count bytes plus the five characters they announce, against a limit of 4.
    EXPECT_EQ(
        printedBy([&] { EXPECT_FALSE(utf.getUTF(text)); }),
        "error ByteBuffer::getUTF() position+len> limit------------position=0,len=7,limit=4\n");
    EXPECT_EQ(text, "");
    // The count bytes are not used up either, so the position is back in front of them.
    EXPECT_EQ(utf.getPosition(), 0);

    // A peeked length beyond the limit, and one before the array.
    ByteBuffer len =
        filled(std::string("\x00\x00\x00\x07"
                           "abc",
                           7));
    // Looks at four bytes from position + index without moving. Index 0 just works, index 4 would
    // need 8 of 7 bytes, and index -1 would start before the array.
    EXPECT_EQ(len.getLength(0), 7);
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(len.getLength(4), 0); }),
              "error ByteBuffer::getLength() position+index+4> "
              "limit------------position=0,index=4,limit=7\n");
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(len.getLength(-1), 0); }),
              "error ByteBuffer::getLength() position+index+4> "
              "limit------------position=0,index=-1,limit=7\n");

    // Starts as ones so that the zero checked below must come from the failed call.
    signed char four[4] = {1, 1, 1, 1};
    ByteBuffer as = filled("abc");
    EXPECT_EQ(printedBy([&] { EXPECT_FALSE(as.getAsBytes(four)); }),
              "error ByteBuffer::getAsBytes() position+4> limit------------position=0,limit=3\n");
    EXPECT_EQ(four[0], 0);
    EXPECT_EQ(as.getPosition(), 0);

    // An element count the data cannot hold is refused before allocating.
    ByteBuffer arr = filled(std::string("\x7F\xFF\xFF\xFF\x00\x01", 6));
    // The count is 2147483647 and eight bytes each come to 17179869176, more than 32 bits can
    // hold, while two bytes follow the count. The old element must be gone and the position back
    // at 0 after the refusal.
    std::vector<long long> longs = {1};
    EXPECT_EQ(printedBy([&] { arr.getArray(longs); }),
              "error ByteBuffer::getArray() count*size> "
              "remaining------------count=2147483647,position=0,limit=6\n");
    EXPECT_TRUE(longs.empty());
    EXPECT_EQ(arr.getPosition(), 0);
}

TEST(ByteBuffer, ShapesAndLines) {
    ByteBuffer b(8);
    b.putInt(0x61626364);  // "abcd"
    b.flip();
    EXPECT_EQ(b.getLimit(), 4);
    // Takes 'a', leaving three unread bytes for compact().
    b.get();
    // Moves the unread bytes to the front and puts the position behind them, with the limit at the
    // capacity, so further writes append.
    b.compact();
    EXPECT_EQ(b.getPosition(), 3);
    EXPECT_EQ(b.getLimit(), 8);
    EXPECT_EQ(std::string(b.getBuffer(), 3), "bcd");

    ByteBuffer z = filled("xyz");
    z.compact();  // position 0: bytes stay, position = old limit
    EXPECT_EQ(z.getPosition(), 3);
    EXPECT_EQ(std::string(z.getBuffer(), 3), "xyz");
    // The caller owns the returned array and must free it with delete[].
    char* copy = z.toByteArray();
    EXPECT_EQ(std::string(copy, 3), "xyz");
    delete[] copy;
    z.clear();
    EXPECT_EQ(z.getPosition(), 0);
    EXPECT_EQ(z.getLimit(), 3);

    // getLine() takes the newline without returning it, so the position goes from 0 to 3. The last
    // line has none, yet the position moves on as if it had: 3 + 2 + 1 = 6, one past the five
    // bytes.
    ByteBuffer lines = filled("ab\ncd");
    EXPECT_EQ(lines.getLine(), "ab");
    EXPECT_EQ(lines.getPosition(), 3);
    EXPECT_EQ(lines.getLine(), "cd");
    EXPECT_EQ(lines.getPosition(), 6);
    EXPECT_EQ(lines.getLine(), "");
    // Past the array after getLine: a flip must not open reads beyond it.
    lines.flip();
    // Offset 5 is the first one outside the data, so the read must be refused with a printed line.
    lines.setPosition(5);
    EXPECT_NE(printedBy([&] { EXPECT_EQ(lines.get(), 0); }), "");
}

TEST(ByteBuffer, IntHelpers) {
    // Returns four bytes allocated with new[], high byte first; the caller frees them.
    signed char* four = ByteBuffer::intToByte(-2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(four), 4), "\xFF\xFF\xFF\xFE");
    EXPECT_EQ(ByteBuffer::bytesToInt(four), -2);
    delete[] four;
    // Reading from index 1 skips the 9 and takes 00 00 01 00, which is 256.
    const signed char data[] = {9, 0, 0, 1, 0};
    EXPECT_EQ(readIntFromBuffer(data, 1), 256);

    ByteBuffer b(4);
    b.putInt(1);
    // The value comes first and the index second: at index 1 the int would need offsets 1 to 4 of
    // a four-byte buffer.
    printedBy([&] { EXPECT_FALSE(b.setIntAt(2, 1)); });
    EXPECT_TRUE(b.setIntAt(0x0A0B0C0D, 0));
    // setIntAt() replaces bytes in place and leaves the position where putInt() put it.
    EXPECT_EQ(b.getPosition(), 4);
    EXPECT_EQ(std::string(b.getBuffer(), 4), "\x0A\x0B\x0C\x0D");
}

}  // namespace
}  // namespace rc::test
