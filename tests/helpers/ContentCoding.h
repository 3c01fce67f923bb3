// Bodies coded the way HTTP servers code them, for tests of servers that
// compress: gzip (what "gzip -k" leaves beside a file for nginx's
// gzip_static), "deflate" as the zlib format, and raw deflate (which some
// servers send as "deflate" too). Header-only.
#pragma once

#include <zlib.h>

#include <string>

namespace rc::test {

// windowBits as deflateInit2 takes it: 31 gzip, 15 zlib, -15 raw deflate.
inline std::string zlibCoded(const std::string& data, int windowBits) {
    z_stream z = {};
    deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::string gzipped(const std::string& data) { return zlibCoded(data, 31); }

}  // namespace rc::test
