// settings.json sits in the packaged resources and may be anything: the
// parse must answer (values or a warning) without throwing, for any bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/engine/settings/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const rc::SettingsText parsed = rc::parseSettingsText(text);
    // A text that is not used says why; a used one keeps only string members.
    if (!parsed.ok && parsed.warnings.size() != 1) std::abort();
    if (!parsed.ok && !parsed.values.empty()) std::abort();
    return 0;
}
