/*
 * Stores and reads back big-endian values in a fixed array through one moving position. Writers
 * ask canWrite, which looks at the capacity, and then use storeBE or memcpy; readers ask canRead,
 * which also looks at the limit, and then use loadBE or memcpy. The usual order is to write, call
 * flip so that the limit marks the end of the data, and read; compact or clear returns to filling.
 * Arrays and texts are built from the single-value calls, with a count in front.
 */
#include "sources/codecs/ByteBuffer.h"

#include <cstdio>
#include <cstring>

// Bounds are tested in 64 bits so that no position + length can overflow,
// and reads are held to the array as well as to the limit: setPosition and
// getLine can leave the position, and flip then the limit, past the capacity.

namespace reel {

ByteBuffer::ByteBuffer(int capacity)
    : buffer(nullptr), position(0), capacity(capacity < 0 ? 0 : capacity), limit(0) {
    // The member is named explicitly because the parameter of the same name hides it and may still
    // be negative.
    buffer = new char[this->capacity];
    limit = this->capacity;
}

ByteBuffer::ByteBuffer(const char* source, int offset, int length)
    : buffer(nullptr), position(0), capacity(length < 0 ? 0 : length), limit(0) {
    buffer = new char[capacity];
    // With no bytes to copy the source is not touched, so it may be null when length is zero or
    // less.
    if (capacity > 0) std::memcpy(buffer, source + offset, capacity);
    limit = capacity;
}

ByteBuffer::~ByteBuffer() { delete[] buffer; }

// The message does not stop the move: a position past the limit, or a negative one, is stored all
// the same. Later reads there are refused, while writes are still accepted up to the capacity.
void ByteBuffer::setPosition(int p) {
    if (p > limit)
        std::printf("error ByteBuffer::setPosition p> limit------------p=%d,limit=%d\n", p, limit);
    position = p;
}

char* ByteBuffer::toByteArray() const {
    // Clamped because the position can lie outside the array: with capacity 10 and position 11,
    // ten bytes are copied.
    int n = position < 0 ? 0 : (position > capacity ? capacity : position);
    char* copy = new char[n];
    if (n > 0) std::memcpy(copy, buffer, n);
    return copy;
}

ByteBuffer& ByteBuffer::clear() {
    position = 0;
    limit = capacity;
    return *this;
}

// Needed between writing and reading. The limit must take the position before that is reset; a
// second flip straight afterwards would set the limit to 0 and leave nothing to read.
ByteBuffer& ByteBuffer::flip() {
    limit = position;
    position = 0;
    return *this;
}

ByteBuffer& ByteBuffer::rewind() {
    position = 0;
    return *this;
}

ByteBuffer& ByteBuffer::compact() {
    // Both ends are clamped to the array first, so a stray position or limit gives an empty move
    // instead of one out of bounds.
    int end = limit < 0 ? 0 : (limit > capacity ? capacity : limit);
    int start = position < 0 ? 0 : (position > end ? end : position);
    // The ranges may overlap, hence memmove. With position 3 and limit 8, five bytes move to the
    // front, the position becomes 5, and the next write lands behind them.
    if (end > start) std::memmove(buffer, buffer + start, end - start);
    position = end - start;
    limit = capacity;
    return *this;
}

// Takes the place as an argument so that setIntAt can test an index other than the position. The
// limit plays no part in writes.
bool ByteBuffer::canWrite(int at, int len) const {
    return at >= 0 && len >= 0 && static_cast<long long>(at) + len <= capacity;
}

// A negative len is refused too, which protects the block read that passes on its caller's length.
bool ByteBuffer::canRead(int len) const {
    long long end = static_cast<long long>(position) + len;
    return position >= 0 && len >= 0 && end <= limit && end <= capacity;
}

// Fills from the last byte backwards: 0x1234 in 2 bytes puts 0x34 at at + 1, then 0x12 at at. It
// neither checks bounds nor moves the position; callers do both.
void ByteBuffer::storeBE(int at, unsigned long long value, int len) {
    for (int i = len - 1; i >= 0; --i) {
        buffer[at + i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
}

unsigned long long ByteBuffer::loadBE(int len) {
    unsigned long long value = 0;
    // The unsigned cast matters: a byte such as 0xFF would otherwise be widened with its sign and
    // set all the higher bits of the value.
    for (int i = 0; i < len; ++i)
        value = (value << 8) | static_cast<unsigned char>(buffer[position + i]);
    // Unlike storeBE, this moves the position itself, so readers must not advance it again. They
    // must have called canRead first.
    position += len;
    return value;
}

// ---- writes

bool ByteBuffer::put(const char* bytes, int offset, int len) {
    if (!canWrite(position, len)) {
        std::printf(
            "error -ByteBuffer::put(const char* bytes,int offset,int "
            "len)---position=%d,len=%d,capacity=%d\n",
            position, len, capacity);
        return false;
    }
    // A length of zero succeeds without touching the source pointer.
    if (len > 0) std::memcpy(buffer + position, bytes + offset, len);
    position += len;
    return true;
}

bool ByteBuffer::putByte(signed char value) {
    if (!canWrite(position, 1)) {
        std::printf("error ByteBuffer::putByte----position=%d,len=%d,capacity=%d\n", position, 1,
                    capacity);
        return false;
    }
    buffer[position++] = static_cast<char>(value);
    return true;
}

// A plain integer argument picks this overload and stores one byte, not four: 300 is 0x12C and
// goes out as 0x2C. Use putInt for the full value.
bool ByteBuffer::put(int value) {
    if (!canWrite(position, 1)) {
        std::printf("error ByteBuffer::put---position=%d,len=%d,capacity=%d\n", position, 1,
                    capacity);
        return false;
    }
    buffer[position++] = static_cast<char>(value & 0xFF);
    return true;
}

bool ByteBuffer::putBoolean(bool value) {
    if (!canWrite(position, 1)) {
        std::printf(
            "error putBoolean position+len> limit------------position=%d,len=%d,capacity=%d\n",
            position, 1, capacity);
        return false;
    }
    buffer[position++] = value ? 1 : 0;
    return true;
}

bool ByteBuffer::putShort(short value) {
    if (!canWrite(position, 2)) {
        std::printf("error -ByteBuffer::putShort---position=%d,len=%d,capacity=%d\n", position, 2,
                    capacity);
        return false;
    }
    // Negative values go out in two's complement, so -2 becomes FF FE and getShort turns it back
    // into -2.
    storeBE(position, static_cast<unsigned short>(value), 2);
    position += 2;
    return true;
}

bool ByteBuffer::putInt(int value) {
    if (!canWrite(position, 4)) {
        std::printf("error ByteBuffer::putInt--position=%d,len=%d,capacity=%d\n", position, 4,
                    capacity);
        return false;
    }
    storeBE(position, static_cast<unsigned int>(value), 4);
    position += 4;
    return true;
}

bool ByteBuffer::putFloat(float value) {
    if (!canWrite(position, 4)) {
        std::printf("error -ByteBuffer::putFloat---position=%d,len=%d,capacity=%d\n", position, 4,
                    capacity);
        return false;
    }
    unsigned int bits;
    // Copies the bit pattern without converting the number; 1.0f is stored as 3F 80 00 00.
    std::memcpy(&bits, &value, 4);
    storeBE(position, bits, 4);
    position += 4;
    return true;
}

bool ByteBuffer::putLong(long long value) {
    if (!canWrite(position, 8)) {
        std::printf("error ByteBuffer::putLong-position=%d,len=%d,capacity=%d\n", position, 8,
                    capacity);
        return false;
    }
    storeBE(position, static_cast<unsigned long long>(value), 8);
    position += 8;
    return true;
}

// Suits a field whose value is known only later: write a placeholder with putInt, write the rest,
// then fill in the placeholder at its index. The position stays at the end of the data throughout.
bool ByteBuffer::setIntAt(int value, int index) {
    if (!canWrite(index, 4)) {
        std::printf("error ByteBuffer::setIntAt--index=%d,len=%d,capacity=%d\n", index, 4,
                    capacity);
        return false;
    }
    storeBE(index, static_cast<unsigned int>(value), 4);
    return true;
}

bool ByteBuffer::putUTF(const char* text) {
    // Null is written like an empty text, as two zero bytes.
    size_t size = text ? std::strlen(text) : 0;
    short n = static_cast<short>(size & 0xFFFF);
    // A length whose low 16 bits read negative still writes its 2 count bytes.
    if (!canWrite(position, 2 + (n > 0 ? n : 0))) {
        std::printf("error ByteBuffer::putUTF----position=%d,len=%d,capacity=%d\n", position, n + 2,
                    capacity);
        return false;
    }
    // The check above covered count and text together, so a text that does not fit leaves no lone
    // count behind. "abc" takes five bytes: 00 03 61 62 63.
    storeBE(position, static_cast<unsigned short>(n), 2);
    position += 2;
    if (n > 0) {
        std::memcpy(buffer + position, text, n);
        position += n;
    }
    return true;
}

bool ByteBuffer::putUTF(const std::string& text) { return putUTF(text.c_str()); }

void ByteBuffer::putArray(const std::vector<signed char>& v) {
    // The elements follow the count without padding: two bytes 1 and 2 give 00 00 00 02 01 02. The
    // results of the single writes are not passed on, so a caller who must know whether everything
    // fitted has to compare positions.
    putInt(static_cast<int>(v.size()));
    for (signed char e : v) putByte(e);
}

void ByteBuffer::putArray(const std::vector<short>& v) {
    putInt(static_cast<int>(v.size()));
    for (short e : v) putShort(e);
}

void ByteBuffer::putArray(const std::vector<int>& v) {
    putInt(static_cast<int>(v.size()));
    for (int e : v) putInt(e);
}

void ByteBuffer::putArray(const std::vector<long long>& v) {
    putInt(static_cast<int>(v.size()));
    for (long long e : v) putLong(e);
}

void ByteBuffer::putArray(const std::vector<std::string>& v) {
    putInt(static_cast<int>(v.size()));
    for (const std::string& e : v) putUTF(e);
}

void ByteBuffer::putArray(const std::vector<bool>& v) {
    putInt(static_cast<int>(v.size()));
    // Each flag takes a whole byte although the vector packs them as bits; nine flags need 4 + 9 =
    // 13 bytes.
    for (bool e : v) putBoolean(e);
}

// ---- reads

signed char ByteBuffer::get() {
    if (!canRead(1)) {
        std::printf("error ByteBuffer::get() position+1> limit------------position=%d,limit=%d\n",
                    position, limit);
        return 0;
    }
    // The byte is read as signed, so 0xFF comes back as -1.
    return static_cast<signed char>(buffer[position++]);
}

signed char ByteBuffer::getByte() {
    if (!canRead(1)) {
        std::printf(
            "error ByteBuffer::getByte() position+1> limit------------position=%d,limit=%d\n",
            position, limit);
        return 0;
    }
    return static_cast<signed char>(buffer[position++]);
}

bool ByteBuffer::getBoolean() {
    if (!canRead(1)) {
        std::printf(
            "error ByteBuffer::getBoolean() position+1> limit------------position=%d,limit=%d\n",
            position, limit);
        return false;
    }
    // Any nonzero byte counts as true, not just the 1 that putBoolean writes.
    return buffer[position++] != 0;
}

short ByteBuffer::getShort() {
    if (!canRead(2)) {
        std::printf(
            "error ByteBuffer::getShort() position+2> limit------------position=%d,limit=%d\n",
            position, limit);
        return 0;
    }
    return static_cast<short>(loadBE(2));
}

int ByteBuffer::getInt() {
    if (!canRead(4)) {
        std::printf(
            "error ByteBuffer::getInt() position+4> limit------------position=%d,limit=%d\n",
            position, limit);
        return 0;
    }
    // Narrowed to 32 unsigned bits before the sign is applied, so FF FF FF FF reads as -1.
    return static_cast<int>(static_cast<unsigned int>(loadBE(4)));
}

float ByteBuffer::getFloat() {
    if (!canRead(4)) {
        std::printf(
            "error ByteBuffer::getFloat() position+4> limit------------position=%d,limit=%d\n",
            position, limit);
        return 0;
    }
    unsigned int bits = static_cast<unsigned int>(loadBE(4));
    float value;
    // The reverse of putFloat: the bits are copied back, not converted.
    std::memcpy(&value, &bits, 4);
    return value;
}

long long ByteBuffer::getLong() {
    if (!canRead(8)) {
        std::printf(
            "error ByteBuffer::getLong() position+8> limit------------position=%d,limit=%d\n",
            position, limit);
        return 0;
    }
    return static_cast<long long>(loadBE(8));
}

bool ByteBuffer::get(char* bytes, int offset, int len) {
    if (!canRead(len)) {
        std::printf(
            "error ByteBuffer::get(char* bytes,int offset,int len) position+len> "
            "limit------------position=%d,len=%d,"
            "limit=%d\n",
            position, len, limit);
        // Clears the destination so the caller never sees old contents as data. The guard is
        // needed because a negative len also ends up here and memset would take it as a huge size.
        if (len > 0) std::memset(bytes + offset, 0, len);
        return false;
    }
    if (len > 0) std::memcpy(bytes + offset, buffer + position, len);
    position += len;
    return true;
}

bool ByteBuffer::get(char* bytes, int len) { return get(bytes, 0, len); }

bool ByteBuffer::getUTF(std::string& out) {
    out.clear();
    // Remembered before the count is read, so that a text running past the limit can be undone as
    // a whole.
    int start = position;
    if (!canRead(2)) {
        getShort();  // prints its own line
        return false;
    }
    short n = getShort();
    // The two count bytes stay consumed here and the call counts as a success, so the next read
    // starts right behind them.
    if (n <= 0) return true;
    if (!canRead(n)) {
        std::printf(
            "error ByteBuffer::getUTF() position+len> "
            "limit------------position=%d,len=%d,limit=%d\n",
            start, n + 2, limit);
        position = start;
        return false;
    }
    out.assign(buffer + position, n);
    position += n;
    return true;
}

// A failed read and a stored empty text look the same here; use the bool overload where the
// difference matters.
std::string ByteBuffer::getUTF() {
    std::string out;
    getUTF(out);
    return out;
}

bool ByteBuffer::readCount(int elementBytes, int& count) {
    count = 0;
    if (!canRead(4)) {
        // Called just for its message; it fails the same check and moves nothing.
        getInt();  // prints its own line
        return false;
    }
    count = getInt();
    // No message is printed, and the position stays behind the count, unlike the failure below,
    // which steps back.
    if (count < 0) return false;
    // A count the rest of the data cannot hold would resize the vector to
    // up to 2^31 elements for nothing; refuse it before allocating.
    if (static_cast<long long>(count) * elementBytes > remaining()) {
        std::printf(
            "error ByteBuffer::getArray() count*size> "
            "remaining------------count=%d,position=%d,limit=%d\n",
            count, position - 4, limit);
        // Gives back the four bytes getInt consumed.
        position -= 4;
        return false;
    }
    return true;
}

// Sizes the vector first, then fills it in order through the given reader, which checks bounds for
// itself. Elements past the limit therefore come out as the reader's failure value, with a message
// for each. Earlier contents of the vector are dropped in every case.
template <typename T, typename Read>
void ByteBuffer::readElements(std::vector<T>& v, int count, Read read) {
    v.clear();
    if (count <= 0) return;
    v.resize(count);
    for (int i = 0; i < count; ++i) v[i] = read();
}

void ByteBuffer::getArray(std::vector<signed char>& v) {
    int count;
    // Clears explicitly, since readElements is not reached and the vector may hold older elements.
    if (!readCount(1, count)) return v.clear();
    readElements(v, count, [this] { return get(); });
}

void ByteBuffer::getArray(std::vector<short>& v) {
    int count;
    if (!readCount(2, count)) return v.clear();
    readElements(v, count, [this] { return getShort(); });
}

void ByteBuffer::getArray(std::vector<int>& v) {
    int count;
    if (!readCount(4, count)) return v.clear();
    readElements(v, count, [this] { return getInt(); });
}

void ByteBuffer::getArray(std::vector<long long>& v) {
    int count;
    if (!readCount(8, count)) return v.clear();
    readElements(v, count, [this] { return getLong(); });
}

void ByteBuffer::getArray(std::vector<std::string>& v) {
    int count;
    // Two bytes is the least a text can take, its count alone, so passing this test does not prove
    // that every text is complete. One that runs past the limit comes back empty and leaves the
    // position in place, so those after it are empty as well.
    if (!readCount(2, count)) return v.clear();
    readElements(v, count, [this] { return getUTF(); });
}

void ByteBuffer::getArray(std::vector<bool>& v) {
    int count;
    if (!readCount(1, count)) return v.clear();
    readElements(v, count, [this] { return getBoolean(); });
}

void ByteBuffer::getArray(std::vector<signed char>& v, int count) {
    // The count is not compared with the remaining bytes, so the vector gets its full size even
    // when the data ends early, and the missing elements are 0.
    readElements(v, count, [this] { return getByte(); });
}

void ByteBuffer::getArray(std::vector<short>& v, int count) {
    readElements(v, count, [this] { return getShort(); });
}

void ByteBuffer::getArray(std::vector<int>& v, int count) {
    readElements(v, count, [this] { return getInt(); });
}

void ByteBuffer::getArray(std::vector<long long>& v, int count) {
    readElements(v, count, [this] { return getLong(); });
}

void ByteBuffer::getArray(std::vector<std::string>& v, int count) {
    readElements(v, count, [this] { return getUTF(); });
}

void ByteBuffer::getArray(std::vector<bool>& v, int count) {
    readElements(v, count, [this] { return getBoolean(); });
}

// ---- others

std::string ByteBuffer::getLine() {
    // At the end of the array this gives an empty string without a message or a move. An empty
    // line also gives an empty string, so loops should test the position and not the text.
    if (position < 0 || position >= capacity) return std::string();
    int end = position;
    while (end < capacity && buffer[end] != '\n') ++end;
    std::string line(buffer + position, end - position);
    // For the five bytes "ab", line feed, "cd", the first call moves to 3 and the second to 6, one
    // past the capacity; remaining() is then negative and canRead refuses further reads.
    position = end + 1;
    return line;
}

int ByteBuffer::getLength(int index) {
    // The index may be negative to look back: position 4 with index -4 reads the int at the start.
    long long at = static_cast<long long>(position) + index;
    if (position < 0 || at < 0 || at + 4 > limit || at + 4 > capacity) {
        std::printf(
            "error ByteBuffer::getLength() position+index+4> "
            "limit------------position=%d,index=%d,limit=%d\n",
            position, index, limit);
        return 0;
    }
    return readIntFromBuffer(reinterpret_cast<const signed char*>(buffer), static_cast<int>(at));
}

bool ByteBuffer::getAsBytes(signed char* out) {
    if (!canRead(4)) {
        std::printf(
            "error ByteBuffer::getAsBytes() position+4> limit------------position=%d,limit=%d\n",
            position, limit);
        std::memset(out, 0, 4);
        return false;
    }
    // The bytes are copied in stored order with no conversion; bytesToInt turns them into a
    // number.
    std::memcpy(out, buffer + position, 4);
    position += 4;
    return true;
}

// There is no length to check against, so the caller must supply at least four readable bytes.
int ByteBuffer::bytesToInt(const signed char* bytes) { return readIntFromBuffer(bytes, 0); }

signed char* ByteBuffer::intToByte(int value) {
    signed char* bytes = new signed char[4];
    unsigned int u = static_cast<unsigned int>(value);
    // The shifts run 24, 16, 8, 0, so 0x01020304 becomes 01 02 03 04 on any machine.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<signed char>((u >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

int readIntFromBuffer(const signed char* data, int offset) {
    // Read as unsigned bytes and joined in an unsigned int, so that a high first byte is neither
    // sign-extended nor shifted into the sign bit of an int. Bounds are the caller's task;
    // getLength checks them before calling.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data + offset);
    unsigned int u = (static_cast<unsigned int>(p[0]) << 24) |
                     (static_cast<unsigned int>(p[1]) << 16) |
                     (static_cast<unsigned int>(p[2]) << 8) | p[3];
    return static_cast<int>(u);
}

}  // namespace reel
