// ByteBuffer reads driven by fuzzer bytes: byte 0 gives the number of
// operations, the next bytes pick them, the rest fills the buffer.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sources/codecs/ByteBuffer.h"

using reel::ByteBuffer;

// Bounds lines go to standard output; libFuzzer reports on standard error.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("freopen /dev/null");
    return 0;
}

// Runs one input as a short script against a single buffer. Results are discarded, so an operation
// counts through the state it leaves for the next ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t count = data[0] % 48;
    // Keeps ops inside the input and the length below from wrapping under zero: with 10 input
    // bytes and a first byte of 47, count drops to 9 and the buffer gets no bytes.
    if (1 + count > size) count = size - 1;
    const uint8_t* ops = data + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1 + count);
    int length = static_cast<int>(size - 1 - count);
    ByteBuffer b(bytes, 0, length);
    char out[64];
    signed char four[4];
    // These outlive the loop steps, so a repeated read meets a container that earlier reads may
    // have filled.
    std::string text;
    std::vector<signed char> bytesOut;
    std::vector<short> shorts;
    std::vector<int> ints;
    std::vector<long long> longs;
    std::vector<std::string> texts;
    std::vector<bool> bools;
    for (size_t i = 0; i < count; ++i) {
        // One byte gives both operation and argument. The signed shift keeps the top five bits as
        // -16 to 15: 0xEB is 235, and 235 % 24 picks case 19; read as -21 it shifts to -3.
        int arg = static_cast<signed char>(ops[i]) >> 3;
        switch (ops[i] % 24) {
            case 0:
                b.get();
                break;
            case 1:
                b.getByte();
                break;
            case 2:
                b.getBoolean();
                break;
            case 3:
                b.getShort();
                break;
            case 4:
                b.getInt();
                break;
            case 5:
                b.getFloat();
                break;
            case 6:
                b.getLong();
                break;
            case 7:
                b.get(out, arg & 7, (arg & 0x0F) + 40);
                // The masks hold the two numbers to at most 7 and 55, together 62, within the 64
                // bytes of out.
                break;
            case 8:
                b.getUTF(text);
                break;
            case 9:
                b.getLine();
                break;
            case 10:
                b.getLength(arg);
                break;
            case 11:
                b.getAsBytes(four);
                break;
            case 12:
                b.getArray(bytesOut);
                break;
            case 13:
                b.getArray(shorts);
                break;
            case 14:
                b.getArray(ints);
                break;
            case 15:
                b.getArray(longs);
                break;
            case 16:
                b.getArray(texts);
                break;
            case 17:
                b.getArray(bools);
                break;
            case 18:
                b.getArray(texts, arg & 7);
                break;
            case 19:
                // Passed unmasked, so negative positions are tried too.
                b.setPosition(arg);
                break;
            case 20:
                b.flip();
                break;
            case 21:
                b.compact();
                break;
            case 22:
                b.putInt(arg);
                break;
            case 23:
                // The caller owns the returned array; dropping it would leak.
                delete[] b.toByteArray();
                break;
        }
    }
    return 0;
}
