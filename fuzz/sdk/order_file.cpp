// The retry store's order file is read back at every start: whatever it
// holds, parsing it never crashes, and what it gives is each number once, in
// ascending order, with a sequence no higher than the highest it reports.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zok_libs/zoka/source/ZOKA_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // stops at a zero byte
    zoka_order_entry* entries = nullptr;
    long count = 0, lines = 0;
    unsigned long long highest = 0;
    if (zoka_parse_order_text(text.c_str(), &entries, &count, &highest, &lines) != 0) return 0;
    for (long i = 0; i < count; i++) {
        if (entries[i].number < 0 || entries[i].seq == 0 || entries[i].seq > highest) std::abort();
        if (i > 0 && entries[i - 1].number >= entries[i].number) std::abort();
    }
    if (count > lines) std::abort();
    std::free(entries);
    return 0;
}
