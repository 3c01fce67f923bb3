#include "tests/helpers/MemoryFigures.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer allocator's own count (gcc ships no header declaring it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes(void);
extern "C" std::size_t __sanitizer_get_heap_size(void);
#define RC_TEST_SANITIZER_ALLOCATOR 1
#endif

namespace rc::test {

namespace {

// Peak growth over the plain build's, measured on the bounded jobs of the
// suite (several runs each, gcc 12's runtimes, x86_64), plain -> sanitized:
//   endless HTTP bodies (update)   14.4 MB -> ASan 27.7 MB (1.9x), TSan 67.9 MB (4.7x)
//                                  11.5 MB -> ASan 24.0 MB (2.1x), TSan 57.7 MB (5.0x)
//   endless package                 3.1 MB -> ASan  5.3 MB (1.7x), TSan  8.2 MB (2.7x)
//   endless bodies (SDK engine)     2.2 MB -> ASan  7.4 MB (3.3x), TSan 12.8 MB (5.8x)
//   socket send queue               4.2 MB -> ASan (skipped: churn), TSan 23.2 MB (5.5x)
// TSan's shadow alone is some 2.5 bytes per byte touched, and both runtimes
// keep per-thread caches; the small jobs show the largest ratios. Each factor
// is the largest ratio seen, rounded up.
constexpr double kAddressFactor = 4.0;
constexpr double kThreadFactor = 7.0;

long statusKb(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0) {
            kb = std::atol(line + n);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

}  // namespace

const char* sanitizerName() {
#if defined(__SANITIZE_ADDRESS__)
    return "address";
#elif defined(__SANITIZE_THREAD__)
    return "thread";
#else
    return "";
#endif
}

double sanitizerMemoryFactor() {
#if defined(__SANITIZE_ADDRESS__)
    return kAddressFactor;
#elif defined(__SANITIZE_THREAD__)
    return kThreadFactor;
#else
    return 1.0;
#endif
}

std::string MemoryAllowance::note() const {
    std::string text = "allowed " + std::to_string(kb) + " kB";
    if (kb != plainKb) {
        char factor[32];
        std::snprintf(factor, sizeof factor, "%.1f", sanitizerMemoryFactor());
        text += " (" + std::to_string(plainKb) + " kB times " + factor + " under the " +
                sanitizerName() + " sanitizer)";
    }
    return text;
}

MemoryAllowance memoryAllowance(long plainKb, Churn churn) {
    MemoryAllowance allowance;
    allowance.plainKb = plainKb;
    allowance.kb = static_cast<long>(static_cast<double>(plainKb) * sanitizerMemoryFactor());
#if defined(__SANITIZE_ADDRESS__)
    if (churn == Churn::Churn)
        allowance.skip =
            "under the address sanitizer freed blocks wait in its quarantine (256 MB) instead of "
            "being reused, so the peak shows what the job freed, not what it held";
#else
    (void)churn;
#endif
    return allowance;
}

long residentKb() { return statusKb("VmRSS:"); }

long peakResidentKb() { return statusKb("VmHWM:"); }

std::size_t mallocInUseBytes() {
#ifdef RC_TEST_SANITIZER_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

std::size_t mallocHeldBytes() {
#ifdef RC_TEST_SANITIZER_ALLOCATOR
    return __sanitizer_get_heap_size();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.arena + info.hblkhd;
#endif
}

int threadCount() { return static_cast<int>(statusKb("Threads:")); }

int openDescriptorCount() {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return error ? -1 : count - 1;  // less the iterator's own descriptor
}

}  // namespace rc::test
