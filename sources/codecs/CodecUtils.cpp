/*
 * Stateless helpers for text, geometry, whole-file storage, directories and random text. The
 * save-data functions pass their path through getWriteableFullPath, which trims one leading slash,
 * so reads, writes and deletes given the same path reach the same file. makeDirectory uses its
 * path untrimmed, so a leading slash there still means the filesystem root.
 */
#include "sources/codecs/CodecUtils.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <random>

#include "sources/codecs/ByteBuffer.h"

namespace reel {

std::string byteToHexStr(const unsigned char* bytes, int count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Must precede the cast below, which would turn a negative count into a huge reservation.
    if (count <= 0) return out;
    out.reserve(2 * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

double distance(double x1, double y1, double x2, double y2) {
    double dx = x1 - x2;
    double dy = y1 - y2;
    // On an axis the result is exact, with no rounding, overflow or underflow from squaring.
    if (dx == 0) return std::fabs(dy);
    if (dy == 0) return std::fabs(dx);
    return std::sqrt(dx * dx + dy * dy);
}

const char* fullpathFromRelatePath(const char* path) {
    return path && path[0] == '/' ? path + 1 : path;
}

std::string getWriteableFullPath(const char* path) {
    // The null check is needed because fullpathFromRelatePath hands null back, and a std::string
    // must not be built from it.
    return path ? std::string(fullpathFromRelatePath(path)) : std::string();
}

bool writeSaveData(const char* path, const char* data, int length) {
    std::string full = getWriteableFullPath(path);
    FILE* f = std::fopen(full.c_str(), "wb");
    if (!f) {
        std::printf("writeFileData(%s) error fopen fail \n ", path);
        return false;
    }
    // A zero or negative length leaves data unread and still succeeds, with an empty file.
    size_t want = length > 0 ? static_cast<size_t>(length) : 0;
    size_t written = want ? std::fwrite(data, 1, want, f) : 0;
    // A close that fails to flush has not written the bytes either.
    if (std::fclose(f) != 0) written = 0;
    if (written < want) {
        std::printf("writeFileData(%s) error writed size(%d) < len(%d) \n ", path,
                    static_cast<int>(written), length);
        return false;
    }
    return true;
}

ByteBuffer* readSaveData(const char* path) {
    std::string full = getWriteableFullPath(path);
    FILE* f = std::fopen(full.c_str(), "rb");
    if (!f) return nullptr;
    ByteBuffer* result = nullptr;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    // The upper bound keeps the cast to int lossless; the second seek undoes the jump to the end.
    if (size > 0 && size <= 0x7FFFFFFF && std::fseek(f, 0, SEEK_SET) == 0) {
        result = new ByteBuffer(static_cast<int>(size));
        // Reading one item of size bytes makes a short read return 0, so a partial file is
        // discarded.
        if (std::fread(result->getBuffer(), static_cast<size_t>(size), 1, f) != 1) {
            delete result;
            result = nullptr;
        }
    }
    std::fclose(f);
    return result;
}

void deleteSaveData(const char* path) { std::remove(getWriteableFullPath(path).c_str()); }

unsigned char* getFileData(const char*, const char*) { return nullptr; }

unsigned char* getFileData(const char*, const char*, unsigned long* size) {
    if (size) *size = 0;
    return nullptr;
}

void makeDirectory(const std::string& path) {
    std::string prefix;
    std::string rest = path;
    size_t slash;
    // For "a/b/c" the loop makes a and a/b, and the call after it makes a/b/c. Parents come first
    // because mkdir creates one level only.
    while ((slash = rest.find('/')) != std::string::npos) {
        prefix += rest.substr(0, slash);
        mkdir(prefix.c_str(), 0777);
        rest.erase(0, slash + 1);
        prefix += "/";
    }
    prefix += rest;
    mkdir(prefix.c_str(), 0777);
}

unsigned int msNextPOT(unsigned int x) {
    // Subtracting first keeps exact powers unchanged. For 5: 4 is binary 100, the shifts fill it
    // to 111, and adding 1 gives 8. Zero wraps to all ones and back to 0.
    x = x - 1;
    x = x | (x >> 1);
    x = x | (x >> 2);
    x = x | (x >> 4);
    x = x | (x >> 8);
    x = x | (x >> 16);
    return x + 1;
}

std::vector<std::string> splitStr(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // "a,b,c" yields "a" and "b"; adjacent commas yield an empty part.
        if (text[i] == ',') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::string createRandString(int count, bool flag, const std::function<int()>& nextValue) {
    std::deque<char> chars;
    for (int i = 0; i < count; ++i) {
        int v = nextValue();
        char c = static_cast<char>(v <= 9 ? '0' + v : v + 87);
        bool odd = (static_cast<unsigned char>(c) & 1) != 0;
        if (flag) {
            if (c == 'g' || c == 'G') c = '9';
            if (c == 'm' || c == 'M') c = '5';
        }
        // Values 1, 2, 3 build "1", "12", then "312".
        if (odd)
            chars.push_front(c);
        else
            chars.push_back(c);
    }
    return std::string(chars.begin(), chars.end());
}

std::string createRandString(int count, bool flag) {
    std::random_device seed;
    std::mt19937 gen(seed());
    std::uniform_int_distribution<int> pick(0, 35);
    // Capturing gen by reference is fine since the callback runs only during this call.
    return createRandString(count, flag, [&] { return pick(gen); });
}

}  // namespace reel
