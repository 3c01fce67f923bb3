// A digest as lower-case hexadecimal text, the form manifests, ETags and
// request signatures carry. Header-only, so that programs that do not link
// the library (the dev server) use the same routine.
#pragma once

#include <string>

namespace rc {

inline std::string hexOf(const unsigned char* digest, unsigned int length) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 15]);
    }
    return hex;
}

}  // namespace rc
