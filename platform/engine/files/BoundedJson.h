// JSON from outside the process (downloaded content, server answers, files
// on disk), parsed within bounds: a size cap and a nesting cap, checked
// before and while parsing. Never throws: every failure, the parser's own
// exceptions and lack of memory included, is false with the reason.
// Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace Json {
class Value;
}

namespace rc {

// Nesting allowed by default: far more than any document of the engine
// needs, far less than the stack could take.
constexpr int kJsonMaxDepth = 64;

// Parses [begin, end) into *root; false with the reason in *errors. A
// maxBytes of 0 means no size cap.
bool parseBoundedJson(const char* begin, const char* end, Json::Value* root, std::string* errors,
                      std::size_t maxBytes = 0, int maxDepth = kJsonMaxDepth);

}  // namespace rc
