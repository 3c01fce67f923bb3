// Memory figures of the running process, and what a test that bounds them may
// allow in this build.
//
// A sanitizer keeps memory of its own beside what the code holds: shadow
// memory for every byte the process touches, per-allocation metadata, and
// (ASan) a quarantine that keeps freed blocks away from reuse. A bound on
// peak memory therefore takes its plain-build allowance times the factor
// measured for this build's sanitizer, or skips, with a line saying why,
// where the sanitizer hides the figure altogether:
//
//   TEST(Bounds, Something) {
//       RC_MEMORY_ALLOWANCE(allowance, 48 * 1024, rc::test::Churn::Held);
//       ...
//       EXPECT_LT(grownKb, allowance.kb) << allowance.note();
//   }
#pragma once

#include <cstddef>
#include <string>

namespace rc::test {

// What the measured job does with memory, as far as a sanitizer cares.
enum class Churn {
    // It holds what it allocates up to a cap, or frees about as much as it
    // holds: the sanitizer's figure grows in proportion.
    Held,
    // It allocates and frees many times what it holds (a queue dropping
    // 200 MB of messages past a 4 MB bound): ASan's quarantine keeps those
    // freed blocks from reuse, so the peak shows the churn, not the bound.
    Churn,
};

// The sanitizer this build runs under: "address", "thread", or "" (none).
const char* sanitizerName();

// How many times a bounded job's peak memory growth is larger under this
// build's sanitizer than in the plain build (1 without one).
double sanitizerMemoryFactor();

struct MemoryAllowance {
    long kb = 0;       // growth allowed in this build
    long plainKb = 0;  // growth allowed in the plain build
    std::string skip;  // non-empty: the figure means nothing in this build, and why
    // "allowed N kB" plus the sanitizer and factor when one applies.
    std::string note() const;
};

// The allowance in this build for a job allowed `plainKb` of growth in the
// plain build.
MemoryAllowance memoryAllowance(long plainKb, Churn churn = Churn::Held);

// Resident set size and its peak (VmRSS, VmHWM of /proc/self/status), kB;
// -1 when unreadable.
long residentKb();
long peakResidentKb();

// Bytes the C allocator has handed out and not taken back (mallinfo2: in
// arenas plus mmapped blocks). Under a sanitizer, the sanitizer allocator's
// figure of the same.
std::size_t mallocInUseBytes();
// Bytes the C allocator holds from the system: what it handed out plus the
// free room it keeps (mallinfo2: arenas plus mmapped blocks; under a
// sanitizer, its heap size).
std::size_t mallocHeldBytes();

// Threads of the process and its open file descriptors; -1 when unreadable.
int threadCount();
int openDescriptorCount();

}  // namespace rc::test

// Declares `var` as the MemoryAllowance for `plainKb` and `churn`, and skips
// the test (GTEST_SKIP, naming the reason) where the figure means nothing.
#define RC_MEMORY_ALLOWANCE(var, plainKb, churn)                                         \
    const ::rc::test::MemoryAllowance var = ::rc::test::memoryAllowance(plainKb, churn); \
    if (!var.skip.empty()) GTEST_SKIP() << var.skip
