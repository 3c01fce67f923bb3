/*
 * Measures the byte range against the cap before any parsing, then hands it to a JsonCpp reader
 * built for this one call, so calls share no parser state.
 */
#include "platform/engine/files/BoundedJson.h"

#include <json/json.h>

#include <exception>
#include <memory>

namespace rc {

bool parseBoundedJson(const char* begin, const char* end, Json::Value* root, std::string* errors,
                      std::size_t maxBytes, int maxDepth) {
    const std::size_t size = static_cast<std::size_t>(end - begin);
    // Only a size above the cap is refused: with maxBytes 10, a text of 10 bytes is parsed and one
    // of 11 is not.
    if (maxBytes > 0 && size > maxBytes) {
        *errors = std::to_string(size) + " bytes, over the cap of " + std::to_string(maxBytes);
        return false;
    }
    try {
        Json::CharReaderBuilder builder;
        // The parser recurses once per level: deeper nesting is refused (the
        // parser throws), not followed down the stack.
        builder["stackLimit"] = maxDepth;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        return reader->parse(begin, end, root, errors);
    } catch (const std::exception& e) {
        *errors = std::string("nested deeper than ") + std::to_string(maxDepth) +
                  " levels or unreadable: " + e.what();
        return false;
    } catch (...) {
        *errors = "unreadable JSON";
        return false;
    }
}

}  // namespace rc
