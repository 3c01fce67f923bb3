// Collector and account-server answers are parsed with the SDK's bounded
// JSON parser: any body, never a crash or a deep recursion, and what it
// accepts the JSON library accepts alike.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "zok_libs/zok_core/source/zok_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    cJSON* bounded = zok_json_parse(text, size, static_cast<size_t>(-1));
    if (!bounded) return 0;
    cJSON* plain = cJSON_ParseWithLength(text, size);
    if (!plain) std::abort();
    char* a = cJSON_PrintUnformatted(bounded);
    char* b = cJSON_PrintUnformatted(plain);
    if (!a || !b || std::string(a) != b) std::abort();
    cJSON_free(a);
    cJSON_free(b);
    cJSON_Delete(plain);
    cJSON_Delete(bounded);
    return 0;
}
