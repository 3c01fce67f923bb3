// Small free functions for native callers: hex text of bytes, planar
// distance, path trimming, whole-file save data, a recursive directory
// maker, the next power of two, a comma splitter and a random-text maker.
// None of them touches the engine or the scripts; any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace reel {

class ByteBuffer;

// 2 * count upper-case hex digits, high then low half of each byte.
std::string byteToHexStr(const unsigned char* bytes, int count);
// |y1 - y2| when x1 == x2, |x1 - x2| when y1 == y2, else the Euclidean distance.
double distance(double x1, double y1, double x2, double y2);
// `path` without its first character when that is "/" (a pointer into path).
const char* fullpathFromRelatePath(const char* path);
// A copy of `path` without a leading "/"; nothing is prefixed, so the
// save-data functions below work relative to the working directory.
std::string getWriteableFullPath(const char* path);

// Writes `length` bytes to the file (created or truncated); true when all
// were written. Failures print a line to standard output.
bool writeSaveData(const char* path, const char* data, int length);
// The whole file in a new buffer (capacity = limit = size, position 0), or
// null when it is missing, empty or unreadable. The caller deletes it.
ByteBuffer* readSaveData(const char* path);
// Removes the file; errors are ignored.
void deleteSaveData(const char* path);

// Always null: file contents are not served here.
unsigned char* getFileData(const char* path, const char* mode);
// Always null, with *size set to 0.
unsigned char* getFileData(const char* path, const char* mode, unsigned long* size);

// Creates every directory along `path` (a, a/b, a/b/c) with mode 0777;
// errors, such as existing directories, are ignored.
void makeDirectory(const std::string& path);
// The smallest power of two not below x for 1 <= x <= 2^31; 0 for 0.
unsigned int msNextPOT(unsigned int x);
// The texts before each comma; text after the last comma is dropped.
std::vector<std::string> splitStr(const std::string& text);

// `count` characters from values drawn from `nextValue`, one per character:
// v <= 9 gives the digit v, larger v the character v + 87 (10 is 'a'). With
// `flag`, g/G becomes 9 and m/M becomes 5. Characters whose code before that
// replacement is odd go to the front, the others to the end.
std::string createRandString(int count, bool flag, const std::function<int()>& nextValue);
// The same with values drawn uniformly from 0..35.
std::string createRandString(int count, bool flag);

}  // namespace reel
