// Conversions of script numbers (doubles) to fixed-width integers by
// truncation toward zero, defined for every double: NaN gives 0 and values
// beyond the target's range saturate. Negative numbers taken as unsigned
// give their 64-bit two's-complement pattern.
#pragma once

#include <cmath>
#include <cstdint>

namespace reel {

inline int64_t truncToInt64(double x) {
    if (x != x) return 0;
    if (x >= 9223372036854775808.0) return INT64_MAX;
    if (x < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(x);
}

inline uint64_t truncToUint64(double x) {
    if (x != x) return 0;
    if (x >= 18446744073709551616.0) return UINT64_MAX;
    if (x >= 9223372036854775808.0) return static_cast<uint64_t>(x);
    return static_cast<uint64_t>(truncToInt64(x));
}

// The low 32 bits of the truncated value.
inline int32_t truncToInt32Bits(double x) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(truncToInt64(x))));
}

// Single precision, rounding to nearest; magnitudes from FLT_MAX plus half
// its last step on become infinity, as IEEE-754 rounding gives.
inline float toFloat(double x) {
    const double overflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
    if (std::isfinite(x) && std::fabs(x) >= overflow) return x > 0 ? INFINITY : -INFINITY;
    return static_cast<float>(x);
}

}  // namespace reel
