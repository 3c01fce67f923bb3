/*
 * Lists and inflates ZIP entries through minizip. open() walks the directory once and fills three
 * vectors that run in step: entry i has its record in entries_, its checksum in crcs_ and its
 * position in two slots of positions_. The to-string and by-name forms of read() end in the
 * streaming one, which alone inflates, enforces the caps and verifies the result. The sink gets
 * its blocks before size and checksum are known, so a receiver must not rely on them until read()
 * has returned true.
 */
#include "platform/engine/zip/ZipFile.h"

#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>

namespace rc {

namespace {

// A code without a case keeps its number through describe(): zlib's Z_DATA_ERROR comes out as
// "zlib error (-3)".
const char* unzipCodeText(int code) {
    switch (code) {
        case UNZ_ERRNO:
            return "I/O error";
        case UNZ_PARAMERROR:
            return "bad parameter";
        case UNZ_BADZIPFILE:
            return "not a valid ZIP archive";
        case UNZ_INTERNALERROR:
            return "internal error";
        case UNZ_CRCERROR:
            return "checksum mismatch";
        case UNZ_END_OF_LIST_OF_FILE:
            return "entry not found";
        default:
            return "zlib error";
    }
}

std::string describe(int code) {
    return std::string(unzipCodeText(code)) + " (" + std::to_string(code) + ")";
}

}  // namespace

ZipFile::~ZipFile() { close(); }

bool ZipFile::fail(std::string message) {
    error_ = std::move(message);
    return false;
}

// Leaves path_, limits_ and error_ alone, so limits set before open() stay in force.
void ZipFile::close() {
    if (handle_) unzClose(static_cast<unzFile>(handle_));
    handle_ = nullptr;
    entries_.clear();
    positions_.clear();
    crcs_.clear();
    totalRead_ = 0;
}

bool ZipFile::open(const std::string& path) {
    close();
    error_.clear();
    path_ = path;
    unzFile uf = unzOpen64(path.c_str());
    if (!uf)
        return fail("cannot open ZIP archive '" + path +
                    "': missing, unreadable or not a ZIP archive");
    handle_ = uf;

    int rc = unzGoToFirstFile(uf);
    while (rc == UNZ_OK) {
        unz_file_info64 info;
        rc = unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0);
        if (rc != UNZ_OK) break;
        // The first call only fetched the name's length; the second fills a buffer of exactly that
        // size. minizip adds a terminating zero only when there is room for it, and std::string
        // needs none.
        std::string name(info.size_filename, '\0');
        rc = unzGetCurrentFileInfo64(uf, &info, name.empty() ? nullptr : &name[0], name.size(),
                                     nullptr, 0, nullptr, 0);
        if (rc != UNZ_OK) break;
        unz64_file_pos pos;
        rc = unzGetFilePos64(uf, &pos);
        if (rc != UNZ_OK) break;
        // Has to come before the name is moved into the entry.
        bool dir = !name.empty() && name.back() == '/';
        entries_.push_back(
            Entry{std::move(name), info.uncompressed_size, dir, (info.flag & 1) != 0});
        // Two slots per entry: entry 3 has its directory offset at index 6 and its file number at
        // index 7.
        positions_.push_back(pos.pos_in_zip_directory);
        positions_.push_back(pos.num_of_file);
        crcs_.push_back(static_cast<std::uint32_t>(info.crc));
        rc = unzGoToNextFile(uf);
    }
    // Only the end-of-list code means that the walk saw the whole directory; with another code the
    // partial list is dropped.
    if (rc != UNZ_END_OF_LIST_OF_FILE) {
        std::string message = "cannot list ZIP archive '" + path + "': " + describe(rc);
        close();
        return fail(std::move(message));
    }
    return true;
}

// Linear search. When a name is stored twice, the later entry can be read only by its index.
long ZipFile::find(const std::string& name) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].name == name) return static_cast<long>(i);
    return -1;
}

bool ZipFile::read(std::size_t index, const Sink& sink) {
    error_.clear();
    if (!handle_) return fail("no ZIP archive open");
    if (index >= entries_.size())
        return fail("'" + path_ + "': no entry #" + std::to_string(index));
    const Entry& entry = entries_[index];
    std::string where = "'" + path_ + "': entry '" + entry.name + "': ";
    if (entry.encrypted) return fail(where + "encrypted entries are not supported");

    unzFile uf = static_cast<unzFile>(handle_);
    unz64_file_pos pos;
    pos.pos_in_zip_directory = positions_[2 * index];
    pos.num_of_file = positions_[2 * index + 1];
    int rc = unzGoToFilePos64(uf, &pos);
    if (rc != UNZ_OK) return fail(where + "cannot seek: " + describe(rc));
    rc = unzOpenCurrentFile(uf);
    if (rc != UNZ_OK) return fail(where + "cannot open: " + describe(rc));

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
    if (entryCap > 0 && entry.size > entryCap) {
        unzCloseCurrentFile(uf);
        return fail(overEntryCap());
    }
    // Subtracts instead of adding, so that a huge declared size cannot wrap around. With a cap of
    // 100 and 70 bytes already read, 30 are left and an entry of 31 is refused. min() keeps the
    // rest at 0 when setLimits() has lowered the cap below what was read.
    if (totalCap > 0 && entry.size > totalCap - std::min(totalCap, totalRead_)) {
        unzCloseCurrentFile(uf);
        return fail(overTotalCap());
    }

    char buffer[64 * 1024];
    bool stopped = false;
    std::string overCap;
    std::uint64_t produced = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    int n;
    // minizip stops at the size the archive declares; the caps hold while
    // inflating whatever it declares.
    while ((n = unzReadCurrentFile(uf, buffer, sizeof buffer)) > 0) {
        // Counted before the sink runs, so a block that crosses a cap is not delivered. The bytes
        // of a read that fails later stay in totalRead_.
        produced += static_cast<std::uint64_t>(n);
        totalRead_ += static_cast<std::uint64_t>(n);
        if (entryCap > 0 && produced > entryCap) {
            overCap = overEntryCap();
            break;
        }
        if (totalCap > 0 && totalRead_ > totalCap) {
            overCap = overTotalCap();
            break;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(n));
        if (!sink(buffer, static_cast<std::size_t>(n))) {
            stopped = true;
            break;
        }
    }
    // Closed before the outcome is judged, whichever way the loop ended. Caps and the receiver's
    // stop are tested first, since breaking off early also leaves produced short, which would
    // otherwise be reported as a wrong size.
    int closed = unzCloseCurrentFile(uf);
    if (!overCap.empty()) return fail(overCap);
    if (stopped) return fail(where + "stopped by receiver");
    if (n < 0) return fail(where + "read failed: " + describe(n));
    // minizip compares the checksum only when all the declared bytes came;
    // the bytes actually produced are what count.
    if (produced != entry.size)
        return fail(where + "holds " + std::to_string(produced) + " bytes, the archive says " +
                    std::to_string(entry.size));
    // uLong can be 64 bits wide; the stored checksum has 32.
    if (static_cast<std::uint32_t>(crc) != crcs_[index])
        return fail(where + describe(UNZ_CRCERROR));
    if (closed != UNZ_OK) return fail(where + describe(closed));
    return true;
}

bool ZipFile::read(std::size_t index, std::string* out) {
    out->clear();
    return read(index, [out](const char* data, std::size_t size) {
        out->append(data, size);
        return true;
    });
}

bool ZipFile::read(const std::string& name, std::string* out) {
    long index = find(name);
    // A closed archive has no entries, so find() gives -1 then too; the handle tells the two cases
    // apart.
    if (index < 0) {
        error_.clear();
        if (!handle_) return fail("no ZIP archive open");
        return fail("'" + path_ + "': no entry '" + name + "'");
    }
    return read(static_cast<std::size_t>(index), out);
}

}  // namespace rc
