/*
 * Assembles an archive in one forward pass: for each entry it writes a local header, the body and
 * an optional descriptor, while the matching directory record grows in a string. The directory can
 * only go out after the last entry, followed by the end records. Positions come from a running
 * write offset that skipping also advances, so recorded offsets stay right across gaps. A write
 * failure is remembered and later writes are ignored, so the result is checked once at the end.
 */
#include "tests/update/CraftedZip.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace rc::test {

namespace {

void put16(std::string& s, std::uint64_t v) {
    // Little-endian, low byte first: 0x1234 becomes 0x34, 0x12. Higher bits are dropped without
    // complaint, here and in the wider forms built on this one.
    s += char(v & 0xff);
    s += char((v >> 8) & 0xff);
}
void put32(std::string& s, std::uint64_t v) {
    put16(s, v & 0xffff);
    put16(s, (v >> 16) & 0xffff);
}
void put64(std::string& s, std::uint64_t v) {
    put32(s, v & 0xffffffffu);
    put32(s, v >> 32);
}

std::string deflated(const std::string& data) {
    z_stream z = {};
    // Negative window bits give a raw deflate stream without the zlib header and trailer, which is
    // the form ZIP entries hold.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case, so a single deflate call with Z_FINISH can complete the stream; the
    // string is cut to the real length afterwards.
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Writes pieces at increasing offsets; skipped ranges stay holes.
class Output {
public:
    explicit Output(const std::string& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
    ~Output() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0 && ok_; }
    std::uint64_t at() const { return at_; }
    void skip(std::uint64_t bytes) { at_ += bytes; }
    void write(const std::string& bytes) {
        std::size_t done = 0;
        while (ok_ && done < bytes.size()) {
            // pwrite may take fewer bytes than asked, so the loop resumes at `done`. It gives an
            // explicit position, which is how a skipped range needs no seek.
            const ssize_t n =
                ::pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(at_ + done));
            if (n <= 0)
                ok_ = false;
            else
                done += std::size_t(n);
        }
        at_ += bytes.size();
    }
    // The file's size, so a trailing hole is part of it.
    void finish() {
        if (ok_ && ::ftruncate(fd_, off_t(at_)) != 0) ok_ = false;
    }

private:
    int fd_;
    bool ok_ = true;
    std::uint64_t at_ = 0;
};

}  // namespace

bool writeCraftedZip(const std::string& path, const CraftedZip& zip) {
    Output out(path);
    out.write(zip.prefix);
    // Offsets count from here, not from the file's start: with a 100-byte prefix and no gap, the
    // first entry still records offset 0.
    const std::uint64_t base = out.at();
    std::string directory;
    for (const CraftedEntry& e : zip.entries) {
        out.skip(e.gapBefore);
        const std::uint64_t offset = out.at() - base;
        const std::string body = e.method == 8 ? deflated(e.data) : e.data;
        const std::uint32_t crc = std::uint32_t(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
        const bool zip64 = e.zip64Local || e.zip64Sizes || e.zip64Offset;
        const unsigned flags = e.descriptor ? 8 : 0;

        std::string local;
        put32(local, 0x04034b50);
        put16(local, zip64 ? 45 : 20);  // version needed
        put16(local, flags);
        put16(local, e.method);
        put16(local, 0);     // time
        put16(local, 0x21);  // date: 1980-01-01
        // With a descriptor the local header carries zeros, and the real CRC and sizes follow the
        // body. The central directory has the real values either way.
        put32(local, e.descriptor ? 0 : crc);
        const std::uint64_t localSize = e.descriptor ? 0 : e.data.size();
        const std::uint64_t localCompressed = e.descriptor ? 0 : body.size();
        put32(local, e.zip64Local ? 0xffffffffu : localCompressed);
        put32(local, e.zip64Local ? 0xffffffffu : localSize);
        put16(local, e.name.size());
        // 20 is the extra's whole length: a 2-byte id, a 2-byte length and two 8-byte sizes.
        put16(local, e.zip64Local ? 20 : 0);
        local += e.name;
        if (e.zip64Local) {
            put16(local, 1);
            put16(local, 16);
            // The uncompressed size comes first here, the reverse of the 32-bit fields above.
            put64(local, localSize);
            put64(local, localCompressed);
        }
        out.write(local);
        out.write(body);
        if (e.descriptor) {
            std::string d;
            put32(d, 0x08074b50);
            put32(d, crc);
            // The descriptor's sizes are 8 bytes wide exactly when the local header has a ZIP64
            // extra.
            if (e.zip64Local) {
                put64(d, body.size());
                put64(d, e.data.size());
            } else {
                put32(d, body.size());
                put32(d, e.data.size());
            }
            out.write(d);
        }

        // Holds just the values whose 32-bit fields are all ones, in fixed order: 24 bytes for
        // sizes and offset, 8 for the offset alone.
        std::string extra;
        if (e.zip64Sizes) {
            put64(extra, e.data.size());
            put64(extra, body.size());
        }
        if (e.zip64Offset) put64(extra, offset);
        put32(directory, 0x02014b50);
        put16(directory, 0x0300 | 45);  // made by: Unix, 4.5
        put16(directory, zip64 ? 45 : 20);
        put16(directory, flags);
        put16(directory, e.method);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, e.zip64Sizes ? 0xffffffffu : body.size());
        put32(directory, e.zip64Sizes ? 0xffffffffu : e.data.size());
        put16(directory, e.name.size());
        put16(directory, extra.empty() ? 0 : 4 + extra.size());
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        // The upper half holds the Unix mode, a regular file with rw-r--r--, in keeping with the
        // Unix "made by" above.
        put32(directory, 0100644u << 16);
        put32(directory, e.zip64Offset ? 0xffffffffu : offset);
        directory += e.name;
        if (!extra.empty()) {
            put16(directory, 1);
            put16(directory, extra.size());
            directory += extra;
        }
    }
    const std::uint64_t directoryAt = out.at() - base;
    out.write(directory);
    const std::uint64_t count = zip.entries.size();
    std::string end;
    if (zip.zip64End) {
        const std::uint64_t recordAt = out.at() - base;
        put32(end, 0x06064b50);
        // Leaves out the signature and this field itself: 56 bytes in all, less 12.
        put64(end, 44);  // size of the rest of the record
        put16(end, 0x0300 | 45);
        put16(end, 45);
        put32(end, 0);  // this disk
        put32(end, 0);  // the directory's disk
        put64(end, count);
        put64(end, count);
        put64(end, directory.size());
        put64(end, directoryAt);
        put32(end, 0x07064b50);
        put32(end, 0);
        // The locator points back at the ZIP64 record, whose position was taken before anything
        // was added to `end`.
        put64(end, recordAt);
        put32(end, 1);  // disks in all
    }
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, zip.zip64End ? 0xffff : count);
    put16(end, zip.zip64End ? 0xffff : count);
    put32(end, zip.zip64End ? 0xffffffffu : directory.size());
    put32(end, zip.zip64End ? 0xffffffffu : directoryAt);
    put16(end, zip.comment.size());
    end += zip.comment;
    out.write(end);
    out.finish();
    return out.ok();
}

}  // namespace rc::test
