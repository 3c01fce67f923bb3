// The user-default file survives crashes and disks: a damaged file must be
// refused, never half read; what decodes re-encodes to the same values.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/engine/storage/UserDefault.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::map<std::string, std::string> values;
    if (!rc::UserDefault::decode(bytes, &values)) return 0;
    std::map<std::string, std::string> again;
    if (!rc::UserDefault::decode(rc::UserDefault::encode(values), &again)) std::abort();
    if (again != values) std::abort();
    return 0;
}
