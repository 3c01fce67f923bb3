/*
 * Reads ZIP archives: open() parses the central directory into two parallel lists, and read()
 * streams one entry to a sink. The public list holds what callers see, the private one what read()
 * needs to find and check the data, and one index serves both. open() must succeed before read().
 * The count of bytes produced is shared by all reads of an open archive, so the total cap covers
 * them together; opening again resets it.
 */
#include "platform/engine/zip/ZipFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace rc {

namespace {

// Record signatures and sizes (the ZIP application note, section 4.3).
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
// The header sizes count the fixed part only; names, extra fields and comments follow it with
// lengths of their own.
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kDirectoryHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// All ones in a 32-bit field means that the real value is in the ZIP64 extra field.
constexpr std::uint32_t kMax32 = 0xffffffffu;
// Also the longest comment an end record can have, which bounds the search for that record.
constexpr std::uint16_t kMax16 = 0xffffu;

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

// Serves as the smallest read of the directory window and as the size of both buffers in read().
constexpr std::size_t kChunk = 64 * 1024;

// Put together byte by byte, so neither the alignment of the pointer nor the byte order of the
// machine matters: 50 4b gives 0x4b50.
std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
    return std::uint64_t(le32(p)) | (std::uint64_t(le32(p + 4)) << 32);
}

// Names of the compression methods an archive may name (application note,
// section 4.4.5), for the message that refuses them.
const char* methodName(std::uint16_t method) {
    // Methods 0 and 8 are absent because read() supports them and never asks for their names.
    switch (method) {
        case 1:
            return "Shrink";
        case 2:
        case 3:
        case 4:
        case 5:
            return "Reduce";
        case 6:
            return "Implode";
        case 7:
            return "Tokenize";
        case 9:
            return "Deflate64";
        case 10:
            return "PKWARE DCL Implode";
        case 12:
            return "bzip2";
        case 14:
            return "LZMA";
        case 16:
            return "IBM z/OS CMPSC";
        case 18:
            return "IBM TERSE";
        case 19:
            return "IBM LZ77 z";
        case 20:
        case 93:
            return "Zstandard";
        case 94:
            return "MP3";
        case 95:
            return "XZ";
        case 96:
            return "JPEG";
        case 97:
            return "WavPack";
        case 98:
            return "PPMd";
        case 99:
            return "AES encryption";
        default:
            return nullptr;
    }
}

// Gives "LZMA (method 14)" for a known number and "method 11" for one without a name.
std::string methodText(std::uint16_t method) {
    const char* name = methodName(method);
    return name ? std::string(name) + " (method " + std::to_string(method) + ")"
                : "method " + std::to_string(method);
}

// Reads exactly `size` bytes at `offset`; false on an error or a short file.
bool readAt(int fd, std::uint64_t offset, void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        // off_t is signed, so a 64-bit offset from the archive could turn negative in the cast
        // below.
        if (offset > std::uint64_t(std::numeric_limits<off_t>::max())) return false;
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // pread() sets no errno at the end of a file; without this the caller's message would show
        // an unrelated error.
        if (n == 0) errno = EIO;  // the file ends early
        if (n <= 0) return false;
        p += n;
        offset += std::uint64_t(n);
        size -= std::size_t(n);
    }
    return true;
}

// A window over the file for the directory's many small records: reads in
// chunks of 64 KB and hands out pointers into the window.
class FileWindow {
public:
    FileWindow(int fd, std::uint64_t fileSize) : fd_(fd), fileSize_(fileSize) {}

    // `size` bytes at `offset`, valid until the next call; nullptr when they
    // are not all in the file or cannot be read.
    const unsigned char* at(std::uint64_t offset, std::size_t size) {
        // Written as a subtraction because offset + size could wrap around for an offset taken
        // from the archive.
        if (offset > fileSize_ || size > fileSize_ - offset) return nullptr;
        if (offset >= start_ && offset - start_ + size <= bytes_.size())
            return bytes_.data() + (offset - start_);
        // Loads at least one chunk but never past the end: asking for 46 bytes with 1000 left in
        // the file loads 1000.
        const std::size_t want =
            std::size_t(std::min<std::uint64_t>(std::max(size, kChunk), fileSize_ - offset));
        bytes_.resize(want);
        start_ = offset;
        if (!readAt(fd_, offset, bytes_.data(), want)) {
            // An empty window keeps later calls from taking half-read bytes for good ones.
            bytes_.clear();
            return nullptr;
        }
        return bytes_.data();
    }

private:
    int fd_;
    std::uint64_t fileSize_;
    std::uint64_t start_ = 0;
    std::vector<unsigned char> bytes_;
};

}  // namespace

ZipFile::~ZipFile() { close(); }

bool ZipFile::fail(std::string message) {
    error_ = std::move(message);
    return false;
}

// Both lists are cleared together to keep their indexes matched. The path, the error and the
// limits stay, so open() can close first and still report what failed.
void ZipFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    fileSize_ = 0;
    entries_.clear();
    stored_.clear();
    totalRead_ = 0;
}

bool ZipFile::open(const std::string& path) {
    close();
    error_.clear();
    path_ = path;
    const std::string where = "cannot open ZIP archive '" + path + "': ";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(where + std::strerror(errno));
    // The size must be known and fixed positions readable, which a pipe or a device does not
    // offer.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(where + "not a regular file");
    }
    // Set before the directory is parsed, because readDirectory() works on these members.
    fd_ = fd;
    fileSize_ = std::uint64_t(st.st_size);
    std::string why;
    if (!readDirectory(&why)) {
        // Also drops the entries collected before the damage was found, so a failed open leaves no
        // partial list.
        close();
        return fail(where + why);
    }
    return true;
}

// The end record is the last thing in the file but for a comment of up to
// 64 KB. Searching back from the end, the first signature whose comment ends
// the file is taken (a comment may hold the signature too); without one, the
// last signature in the file (bytes after the comment are tolerated).
bool ZipFile::readDirectory(std::string* why) {
    FileWindow file(fd_, fileSize_);
    // At most 22 + 65535 = 65557 bytes, or the whole file when it is shorter.
    const std::uint64_t tail = std::min<std::uint64_t>(fileSize_, kEndSize + kMax16);
    const unsigned char* t = fileSize_ >= kEndSize ? file.at(fileSize_ - tail, tail) : nullptr;
    // The file size stands for "not found"; a real record starts at least 22 bytes before it.
    std::uint64_t endAt = fileSize_, lastSeen = fileSize_;
    for (std::uint64_t i = tail >= kEndSize ? tail - kEndSize + 1 : 0; t && i-- > 0;) {
        // The loop tests its counter before lowering it, so the first place tried is 22 bytes
        // before the end; a 22-byte file gets exactly one try.
        if (le32(t + i) != kEndSignature) continue;
        if (lastSeen == fileSize_) lastSeen = fileSize_ - tail + i;
        // The comment's length is at offset 20 of the record. With a 5-byte comment the record
        // starts 27 bytes before the end, and 22 + 5 fills the gap.
        if (i + kEndSize + le16(t + i + 20) == tail) {
            endAt = fileSize_ - tail + i;
            break;
        }
    }
    if (endAt == fileSize_) endAt = lastSeen;
    if (endAt == fileSize_) {
        *why = "no end of central directory record (not a ZIP archive)";
        return false;
    }
    const unsigned char* end = file.at(endAt, kEndSize);
    if (!end) {
        *why = "cannot read the end of central directory record";
        return false;
    }
    // The values are copied out now, because the next call of file.at() may replace the window
    // they are in.
    std::uint64_t disk = le16(end + 4), directoryDisk = le16(end + 6);
    std::uint64_t entriesHere = le16(end + 8), entries = le16(end + 10);
    std::uint64_t directorySize = le32(end + 12), directoryOffset = le32(end + 16);
    std::uint64_t directoryEnd = endAt;  // where the directory's records stop

    // ZIP64: a locator just before the end record points at the ZIP64 end
    // record, whose 64-bit counts and offsets are the archive's.
    const unsigned char* locator = endAt >= kZip64LocatorSize
                                       ? file.at(endAt - kZip64LocatorSize, kZip64LocatorSize)
                                       : nullptr;
    if (locator && le32(locator) == kZip64LocatorSignature) {
        const std::uint64_t locatorAt = endAt - kZip64LocatorSize;
        // Offset 8 of the locator holds the position of the ZIP64 end record, counted from the
        // start of the archive.
        std::uint64_t recordAt = le64(locator + 8);
        const unsigned char* record = file.at(recordAt, kZip64EndSize);
        if (!record || le32(record) != kZip64EndSignature) {
            // Bytes before the archive (a self-extractor) shift every offset:
            // a fixed-size record right before the locator is looked for too.
            recordAt = locatorAt >= kZip64EndSize ? locatorAt - kZip64EndSize : 0;
            record = file.at(recordAt, kZip64EndSize);
        }
        if (!record || le32(record) != kZip64EndSignature) {
            *why = "the ZIP64 end of central directory record is missing";
            return false;
        }
        disk = le32(record + 16);
        directoryDisk = le32(record + 20);
        entriesHere = le64(record + 24);
        entries = le64(record + 32);
        directorySize = le64(record + 40);
        directoryOffset = le64(record + 48);
        // The directory ends where the ZIP64 record begins, not at the old end record; the base
        // computed below depends on it.
        directoryEnd = recordAt;
    }
    if (disk != 0 || directoryDisk != 0 || entriesHere != entries) {
        *why = "archives split over several files are not supported";
        return false;
    }
    // Two steps without an addition, so huge values cannot wrap; passing them also keeps the base
    // below from going under zero.
    if (directoryOffset > directoryEnd || directorySize > directoryEnd - directoryOffset) {
        *why = "the central directory lies outside the file";
        return false;
    }
    // Offsets count from the archive's start, which is not the file's when
    // something was put before it.
    const std::uint64_t base = directoryEnd - directoryOffset - directorySize;

    // The count comes from the file, so it is limited by how many headers fit: 65535 claimed
    // entries in a 460-byte directory reserve room for 10.
    entries_.reserve(
        std::size_t(std::min<std::uint64_t>(entries, directorySize / kDirectoryHeaderSize)));
    std::uint64_t at = base + directoryOffset;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const unsigned char* h = file.at(at, kDirectoryHeaderSize);
        if (!h || le32(h) != kDirectorySignature) {
            *why = "entry " + std::to_string(i) + " of the central directory is damaged";
            return false;
        }
        // All fixed fields are read before the variable part is fetched, since that call may
        // invalidate the header pointer.
        const std::uint16_t flags = le16(h + 8), method = le16(h + 10);
        const std::uint32_t crc = le32(h + 16);
        std::uint64_t compressed = le32(h + 20), size = le32(h + 24);
        const std::size_t nameLength = le16(h + 28), extraLength = le16(h + 30);
        const std::size_t commentLength = le16(h + 32);
        const std::uint16_t entryDisk = le16(h + 34);
        std::uint64_t local = le32(h + 42);
        const unsigned char* v = file.at(at + kDirectoryHeaderSize, nameLength + extraLength);
        if (!v) {
            *why = "entry " + std::to_string(i) + " of the central directory is cut short";
            return false;
        }
        std::string name(reinterpret_cast<const char*>(v), nameLength);
        // The ZIP64 extra field holds, in this order, each of the sizes and
        // the offset whose 32-bit field is all ones.
        for (std::size_t x = nameLength; x + 4 <= nameLength + extraLength;) {
            const std::uint16_t id = le16(v + x), length = le16(v + x + 2);
            const std::size_t data = x + 4;
            // Moves to the next field at once, so that skipping a foreign one needs no further
            // step; x is then also the end of the current field.
            x = data + length;
            if (x > nameLength + extraLength) break;
            if (id != kZip64ExtraId) continue;
            std::size_t p = data;
            bool cut = false;
            // A field that already holds its value takes no bytes here: if only the offset is all
            // ones, the first 8 bytes are the offset.
            for (std::uint64_t* field : {&size, &compressed, &local}) {
                if (*field != kMax32) continue;
                if (p + 8 > x) {
                    cut = true;
                    break;
                }
                *field = le64(v + p);
                p += 8;
            }
            if (cut) {
                *why = "entry '" + name + "': its ZIP64 extra field is too short";
                return false;
            }
        }
        // 0xffff means that the disk number is in the ZIP64 field, so it does not by itself mark a
        // split archive.
        if (entryDisk != 0 && entryDisk != kMax16) {
            *why = "archives split over several files are not supported";
            return false;
        }
        // Keeps base + local from wrapping around to a small offset that would look valid.
        if (local > std::numeric_limits<std::uint64_t>::max() - base) {
            *why = "entry '" + name + "' lies outside the file";
            return false;
        }
        // A folder is recognised by the "/" at the end of its name; bit 0 of the flags marks
        // encryption.
        const bool dir = !name.empty() && name.back() == '/';
        // The name is moved away here, so nothing after this line may use it. Both lists grow in
        // the same step.
        entries_.push_back(Entry{std::move(name), size, dir, (flags & 1) != 0});
        stored_.push_back(Stored{base + local, compressed, crc, method});
        // A header with a 10-byte name and nothing else advances by 56 bytes.
        at += kDirectoryHeaderSize + nameLength + extraLength + commentLength;
    }
    return true;
}

// Searches from the start, so of entries with the same name the first is found; -1 means none.
long ZipFile::find(const std::string& name) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].name == name) return static_cast<long>(i);
    return -1;
}

// The sink gets the data in pieces while it is still unchecked: the length and checksum are
// compared after the last piece. A caller must therefore treat what it received as good only once
// this returns true.
bool ZipFile::read(std::size_t index, const Sink& sink) {
    error_.clear();
    if (fd_ < 0) return fail("no ZIP archive open");
    if (index >= entries_.size())
        return fail("'" + path_ + "': no entry #" + std::to_string(index));
    const Entry& entry = entries_[index];
    const Stored& stored = stored_[index];
    std::string where = "'" + path_ + "': entry '" + entry.name + "': ";
    if (entry.encrypted) return fail(where + "encrypted entries are not supported");
    if (stored.method != kStored && stored.method != kDeflated)
        return fail(where + "compressed with " + methodText(stored.method) +
                    ", which is not supported (stored and deflate are)");

    const std::uint64_t entryCap = limits_.maxEntryBytes;
    const std::uint64_t totalCap = limits_.maxTotalBytes;
    auto overEntryCap = [&] {
        return where + "inflates past the cap of " + std::to_string(entryCap) + " bytes";
    };
    auto overTotalCap = [&] {
        return where + "the archive inflates past the cap of " + std::to_string(totalCap) +
               " bytes in all";
    };
    // A declared size over a cap is refused before inflating anything.
    if (entryCap > 0 && entry.size > entryCap) return fail(overEntryCap());
    // The inner minimum keeps the subtraction from wrapping. With a cap of 100 and 70 bytes
    // already read, an entry of 40 is refused because only 30 are left.
    if (totalCap > 0 && entry.size > totalCap - std::min(totalCap, totalRead_))
        return fail(overTotalCap());

    // The local header only says where the data starts; the directory's
    // sizes, method and checksum are the ones used.
    unsigned char local[kLocalHeaderSize];
    if (!readAt(fd_, stored.localHeader, local, sizeof local) ||
        le32(local) != kLocalHeaderSignature)
        return fail(where + "no local header at offset " + std::to_string(stored.localHeader) +
                    " (not a valid ZIP archive)");
    if (le16(local + 8) != stored.method)
        return fail(where + "the local header names another compression method");
    // The name and extra lengths are taken from the local header, as its extra field may differ in
    // length from the directory's. An 8-byte name and no extra field put the data 38 bytes after
    // the header.
    const std::uint64_t dataAt =
        stored.localHeader + kLocalHeaderSize + le16(local + 26) + le16(local + 28);
    if (dataAt > fileSize_ || stored.compressedSize > fileSize_ - dataAt)
        return fail(where + "its data runs past the end of the archive");

    z_stream z;
    // Zeroed allocator fields make zlib use its own memory functions.
    std::memset(&z, 0, sizeof z);
    // The negative window size selects raw deflate, as ZIP entries carry no zlib header or
    // trailer.
    if (stored.method == kDeflated && inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return fail(where + "zlib's inflateInit2 failed");
    std::vector<unsigned char> in(kChunk), out(kChunk);
    std::uint64_t inAt = dataAt, inLeft = stored.compressedSize;
    std::uint64_t produced = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    // Errors inside the loop are kept here instead of being returned at once, so that every way
    // out of it reaches inflateEnd().
    std::string failure;
    // Output stops at the size the archive declares (more is not read); the
    // caps hold while inflating whatever it declares.
    for (bool ended = false; !ended && produced < entry.size;) {
        std::size_t n = 0;
        // Never asks for more than the entry still lacks: 100000 bytes come as 65536 and then
        // 34464. An empty entry skips the loop and must have checksum 0.
        const std::size_t room =
            std::size_t(std::min<std::uint64_t>(kChunk, entry.size - produced));
        if (stored.method == kStored) {
            n = std::size_t(std::min<std::uint64_t>(room, inLeft));
            // Stored data that runs out early ends the loop without a message; the length check
            // after it reports the shortage.
            if (n == 0) break;
            if (!readAt(fd_, inAt, out.data(), n)) {
                failure = where + "read failed: " + std::strerror(errno);
                break;
            }
            inAt += n;
            inLeft -= n;
        } else {
            // Input is loaded only when zlib has used up the last piece; next_in keeps its place
            // between rounds.
            if (z.avail_in == 0 && inLeft > 0) {
                const std::size_t take = std::size_t(std::min<std::uint64_t>(kChunk, inLeft));
                if (!readAt(fd_, inAt, in.data(), take)) {
                    failure = where + "read failed: " + std::strerror(errno);
                    break;
                }
                inAt += take;
                inLeft -= take;
                z.next_in = in.data();
                z.avail_in = uInt(take);
            }
            z.next_out = out.data();
            z.avail_out = uInt(room);
            const int zr = inflate(&z, Z_NO_FLUSH);
            // What zlib wrote is the room it was given less the room it left, and the last call of
            // a stream may still produce bytes.
            n = room - z.avail_out;
            if (zr == Z_STREAM_END) {
                ended = true;
            } else if (zr == Z_BUF_ERROR && z.avail_in == 0 && inLeft == 0) {
                ended = true;  // the data ends before the stream does: too few bytes
            } else if (zr != Z_OK && zr != Z_BUF_ERROR) {
                failure = where + "read failed: bad deflate data (zlib " + std::to_string(zr) +
                          (z.msg ? std::string(": ") + z.msg : std::string()) + ")";
                break;
            }
        }
        // Input can be consumed without giving output yet. The sink is not called for nothing, and
        // the loop condition still sees whether the stream ended.
        if (n == 0) continue;
        produced += n;
        // Counts produced bytes even if the entry fails later, and counts an entry again when it
        // is read again.
        totalRead_ += n;
        if (entryCap > 0 && produced > entryCap) {
            failure = overEntryCap();
            break;
        }
        if (totalCap > 0 && totalRead_ > totalCap) {
            failure = overTotalCap();
            break;
        }
        crc = crc32(crc, out.data(), uInt(n));
        // False from the sink stops the read as a failure, for example when a disk write went
        // wrong.
        if (!sink(reinterpret_cast<const char*>(out.data()), n)) {
            failure = where + "stopped by receiver";
            break;
        }
    }
    // Only a deflated entry has set up a stream to release.
    if (stored.method == kDeflated) inflateEnd(&z);
    if (!failure.empty()) return fail(failure);
    // The bytes actually produced are what count, not the declared size.
    if (produced != entry.size)
        return fail(where + "holds " + std::to_string(produced) + " bytes, the archive says " +
                    std::to_string(entry.size));
    // zlib's type may be wider than 32 bits, so the value is cut to the width the archive stores.
    if (static_cast<std::uint32_t>(crc) != stored.crc) return fail(where + "checksum mismatch");
    return true;
}

// Collects the pieces in memory. After a failure *out may hold the part that arrived before it.
bool ZipFile::read(std::size_t index, std::string* out) {
    out->clear();
    return read(index, [out](const char* data, std::size_t size) {
        out->append(data, size);
        return true;
    });
}

bool ZipFile::read(const std::string& name, std::string* out) {
    long index = find(name);
    // The two failures are told apart here because find() gives -1 for a closed archive as well,
    // its list being empty.
    if (index < 0) {
        error_.clear();
        if (fd_ < 0) return fail("no ZIP archive open");
        return fail("'" + path_ + "': no entry '" + name + "'");
    }
    return read(static_cast<std::size_t>(index), out);
}

}  // namespace rc
