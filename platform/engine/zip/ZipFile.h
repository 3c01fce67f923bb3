// A ZIP archive opened for reading. open() lists every entry once, in archive
// order, by its stored name (raw bytes as stored, "/" separators, nothing
// normalised); entries are then read by index or by name. Every failure leaves
// a text in error() naming the archive, the entry and what is wrong.
//
// Read: stored and deflate entries, ZIP64 sizes, offsets and end records
// (the same on 32- and 64-bit builds), data descriptors, bytes before the
// archive (a self-extractor's), an archive comment. Refused with a message:
// entries of other methods (the message names the method), encrypted
// entries, archives split over several files.
// One instance belongs to one thread at a time; independent instances may be
// used on different threads.
//
// Archives come from outside (downloaded content), so reading is bounded:
// each entry's inflated bytes are counted while inflating and the read fails
// once they pass Limits::maxEntryBytes or, summed over every read since
// open(), Limits::maxTotalBytes; and the CRC-32 is computed over the bytes
// actually produced and compared with the archive's, together with the size,
// whatever size the archive declares for the entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rc {

class ZipFile {
public:
    struct Entry {
        std::string name;    // stored name, exactly as in the archive
        std::uint64_t size;  // uncompressed size the archive claims
        bool isDirectory;    // stored name ends with "/"
        bool encrypted;      // reading it fails: no password support
    };
    // Receives the entry's bytes in pieces; answer false to stop reading
    // (the read then fails with "stopped by receiver").
    using Sink = std::function<bool(const char* data, std::size_t size)>;
    // 0: no cap.
    struct Limits {
        std::uint64_t maxEntryBytes = 0;
        std::uint64_t maxTotalBytes = 0;
    };

    ZipFile() = default;
    ~ZipFile();
    ZipFile(const ZipFile&) = delete;
    ZipFile& operator=(const ZipFile&) = delete;

    // Opens the archive at `path` (a file system path; no search path) and lists
    // its entries. Closes any archive opened before. False when the file is
    // missing, not a ZIP archive, or its directory cannot be read.
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // Caps for the reads from now on (the total counts from open()).
    void setLimits(const Limits& limits) { limits_ = limits; }
    const Limits& limits() const { return limits_; }
    // Inflated bytes produced by reads since open().
    std::uint64_t bytesRead() const { return totalRead_; }

    const std::vector<Entry>& entries() const { return entries_; }
    // Index of the first entry stored under `name`, or -1.
    long find(const std::string& name) const;

    // Reads the whole entry into *out (replacing its content). The entry's
    // checksum is verified. False on any failure, *out then unspecified.
    bool read(std::size_t index, std::string* out);
    bool read(const std::string& name, std::string* out);
    // Streams the entry to `sink` without holding it in memory.
    bool read(std::size_t index, const Sink& sink);

    // What the last failed call reported; empty after a success.
    const std::string& error() const { return error_; }
    void clearError() { error_.clear(); }

private:
    // What the directory says of an entry beyond Entry.
    struct Stored {
        std::uint64_t localHeader;  // offset of its local header in the file
        std::uint64_t compressedSize;
        std::uint32_t crc;
        std::uint16_t method;
    };
    bool fail(std::string message);
    // Lists the central directory into entries_ and stored_; false with
    // the reason in *why.
    bool readDirectory(std::string* why);
    int fd_ = -1;
    std::uint64_t fileSize_ = 0;
    std::string path_;
    std::vector<Entry> entries_;
    std::vector<Stored> stored_;  // one per entry
    Limits limits_;
    std::uint64_t totalRead_ = 0;
    std::string error_;
};

}  // namespace rc
