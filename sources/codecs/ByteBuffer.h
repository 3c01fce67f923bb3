// A fixed-size byte array with a position, a limit and a capacity: written,
// flipped, then read. Every multi-byte value is big-endian.
//
// Writes are bounded by the capacity, reads by the limit. A bounds failure
// never throws: the operation prints one "error ..." line to standard output,
// writes or reads nothing, leaves the position where it was, and a read
// answers 0 (false, the empty string). The bool results of the writes and of
// the block reads say whether the bytes went through.
//
// Not thread-safe: a buffer belongs to one thread at a time.
#pragma once

#include <string>
#include <vector>

namespace reel {

class ByteBuffer {
public:
    // `capacity` bytes of undefined content; position 0, limit = capacity.
    // A negative capacity gives an empty buffer.
    explicit ByteBuffer(int capacity);
    // A copy of `length` bytes from `source + offset`; position 0,
    // capacity = limit = length.
    ByteBuffer(const char* source, int offset, int length);
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    int remaining() const { return limit - position; }
    int getPosition() const { return position; }
    int getLimit() const { return limit; }
    int getCapacity() const { return capacity; }
    // The array itself (capacity bytes); the buffer keeps ownership.
    char* getBuffer() { return buffer; }
    // Sets the position to p; prints a line first when p exceeds the limit.
    void setPosition(int p);
    // A new[] copy of the bytes from 0 to the position; the caller delete[]s it.
    char* toByteArray() const;

    // Shape changes; each returns the buffer itself.
    ByteBuffer& clear();    // position 0, limit = capacity
    ByteBuffer& flip();     // limit = position, position 0
    ByteBuffer& rewind();   // position 0
    ByteBuffer& compact();  // unread bytes to the front, back to filling shape

    // Writes at the position, advancing it by the bytes written.
    bool put(const char* bytes, int offset, int len);
    bool putByte(signed char value);
    bool put(int value);  // the value's low 8 bits
    bool putBoolean(bool value);
    bool putShort(short value);
    bool putInt(int value);
    bool putFloat(float value);
    bool putLong(long long value);
    // 4 bytes at `index`; the position does not move.
    bool setIntAt(int value, int index);
    // A short n (the text's byte length up to its first zero byte, low 16
    // bits read as signed), then the n bytes when n > 0.
    bool putUTF(const char* text);
    bool putUTF(const std::string& text);
    // An int count, then each element in its own encoding. Each piece checks
    // for itself, so a buffer running full keeps the elements that fitted.
    void putArray(const std::vector<signed char>& v);
    void putArray(const std::vector<short>& v);
    void putArray(const std::vector<int>& v);
    void putArray(const std::vector<long long>& v);
    void putArray(const std::vector<std::string>& v);
    void putArray(const std::vector<bool>& v);

    // Reads at the position, advancing it by the bytes read.
    signed char get();
    signed char getByte();
    bool getBoolean();
    short getShort();
    int getInt();
    float getFloat();
    long long getLong();
    // `len` bytes into `bytes + offset`; on failure those bytes are zeroed.
    bool get(char* bytes, int offset, int len);
    bool get(char* bytes, int len);
    // A short n, then n bytes; n <= 0 gives the empty string. Fails as a
    // whole (position unchanged, empty result) when the n bytes pass the limit.
    bool getUTF(std::string& out);
    std::string getUTF();
    // An int count, then that many elements. A negative count gives an empty
    // vector; a count the remaining bytes cannot hold fails as a whole
    // (one error line, position unchanged, empty vector).
    void getArray(std::vector<signed char>& v);
    void getArray(std::vector<short>& v);
    void getArray(std::vector<int>& v);
    void getArray(std::vector<long long>& v);
    void getArray(std::vector<std::string>& v);
    void getArray(std::vector<bool>& v);
    // The same with a caller-given count and no count read.
    void getArray(std::vector<signed char>& v, int count);
    void getArray(std::vector<short>& v, int count);
    void getArray(std::vector<int>& v, int count);
    void getArray(std::vector<long long>& v, int count);
    void getArray(std::vector<std::string>& v, int count);
    void getArray(std::vector<bool>& v, int count);

    // The text from the position to the next line feed (not included); the
    // position moves past the line feed. The scan is bounded by the capacity,
    // not the limit: without a line feed the text runs to the end of the
    // array and the position becomes capacity + 1.
    std::string getLine();
    // The int at position + index, without moving the position; 0 (and an
    // error line) when those 4 bytes are not all before the limit.
    int getLength(int index);
    // Copies the next 4 bytes to `out` and advances by 4; on failure `out`
    // is zeroed and the position stays.
    bool getAsBytes(signed char* out);

    // The big-endian int in the first 4 of `bytes`.
    static int bytesToInt(const signed char* bytes);
    // A new[] 4-byte array holding the value big-endian; the caller delete[]s it.
    static signed char* intToByte(int value);

private:
    bool canWrite(int at, int len) const;
    bool canRead(int len) const;
    void storeBE(int at, unsigned long long value, int len);
    unsigned long long loadBE(int len);
    // Reads an array's count; false (vector to be left empty) when it is
    // missing, negative or more than the remaining bytes can hold.
    bool readCount(int elementBytes, int& count);
    template <typename T, typename Read>
    void readElements(std::vector<T>& v, int count, Read read);

    char* buffer;
    int position;
    int capacity;
    int limit;
};

// The big-endian int at `data + offset`.
int readIntFromBuffer(const signed char* data, int offset);

}  // namespace reel
