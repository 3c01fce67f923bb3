/*
 * Splits a text into fields by searching for one separator after another.
 */
#include "sources/bridges/TextFields.h"

namespace reel {

void splitToSVector(const std::string& text, std::vector<std::string>& list,
                    const std::string& separator) {
    if (text.empty()) return;
    if (separator.empty()) {
        list.push_back(text);
        return;
    }
    // The added separator closes the last field, so the loop needs no special tail: "10:2" becomes
    // "10:2:" and gives "10" and "2".
    const std::string terminated = text + separator;
    std::string::size_type start = 0;
    while (start < terminated.size()) {
        std::string::size_type end = terminated.find(separator, start);
        if (end == std::string::npos) break;
        list.push_back(terminated.substr(start, end - start));
        start = end + separator.size();
    }
}

}  // namespace reel
