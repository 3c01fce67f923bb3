// ZIP archives written byte by byte for the reader's format tests: each
// entry stored or deflated, with ZIP64 fields where a writer may put them
// (local header, central directory sizes and offset, ZIP64 end records),
// data descriptors, bytes before the archive, a comment, gaps between
// entries (written as holes, so an archive past 4 GiB costs no disk), and
// any compression method number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rc::test {

struct CraftedEntry {
    std::string name;
    std::string data;             // the entry's bytes
    std::uint16_t method = 8;     // 0 stored, 8 deflate; any other: `data` stored under that number
    bool zip64Local = false;      // local header sizes all ones, real ones in its ZIP64 extra
    bool zip64Sizes = false;      // the same in the central directory
    bool zip64Offset = false;     // the central directory's header offset in its ZIP64 extra
    bool descriptor = false;      // CRC and sizes after the data (flag bit 3)
    std::uint64_t gapBefore = 0;  // unused bytes (a hole) before its local header
};

struct CraftedZip {
    std::vector<CraftedEntry> entries;
    bool zip64End = false;  // ZIP64 end record and locator; the 32-bit end record all ones
    std::string prefix;     // bytes before the archive
    std::string comment;    // the archive comment
};

// Writes the archive to `path`; false when the file cannot be written.
bool writeCraftedZip(const std::string& path, const CraftedZip& zip);

}  // namespace rc::test
