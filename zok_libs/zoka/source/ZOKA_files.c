#include "zok_libs/zoka/source/ZOKA_files.h"

#include <string.h>

#include "zok_libs/zok_core/source/zok_settings.h"
#include "zok_libs/zoka/source/ZOKA.h"

int zoka_is_state_file(const char* name) {
    if (!name) return 0;
    if (strcmp(name, ZOK_SETTINGS_FILE) == 0) return 1;
    const char* retry = ZOKA_RETRY_FILE + 1; /* without its "/" */
    return strncmp(name, retry, strlen(retry)) == 0;
}
