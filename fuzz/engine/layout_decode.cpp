// Compiled layout documents come from packaged or downloaded content: any
// bytes must decode into a document or be refused, and what decodes must
// encode back to a document that decodes to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/engine/layout/LayoutDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    rc::LayoutDocument doc;
    std::string error;
    if (!rc::LayoutDocument::decode(bytes, &doc, &error)) return 0;
    std::string again = doc.encode();
    rc::LayoutDocument second;
    if (!rc::LayoutDocument::decode(again, &second, &error)) std::abort();
    if (second.encode() != again) std::abort();
    return 0;
}
