// Retry files are read back at every start: whatever one holds, reading it
// never crashes or hangs, and for every event read the log text cut from its
// formatted text equals the text of a copy printed without the token.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/FuzzDir.h"
#include "zok_libs/zoka/source/ZOKA_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = rc::fuzz::fuzzDir("rc-sdk-fuzz") + "ZOK_Retry_E0";
    rc::fuzz::writeInput(file, data, size);
    cJSON* event = zoka_read_retry_file(file.c_str());
    if (!event) return 0;
    char* text = cJSON_Print(event);
    if (!text) std::abort();
    char* cut = zoka_log_text(event, text);
    cJSON* copy = cJSON_Duplicate(event, 1);
    cJSON_DeleteItemFromObjectCaseSensitive(cJSON_GetObjectItemCaseSensitive(copy, "properties"),
                                            "ZA0token");
    char* printed = cJSON_Print(copy);
    if (!cut || !printed || std::strcmp(cut, printed) != 0) std::abort();
    cJSON_free(printed);
    cJSON_Delete(copy);
    std::free(cut);
    cJSON_free(text);
    cJSON_Delete(event);
    return 0;
}
