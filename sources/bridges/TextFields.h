// Parsing of the short field texts the bridges receive from the scripts (the
// notification schedule "firetime:kind"). Pure functions; any thread.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace reel {

// Appends the fields of `text` separated by `separator` to `list`: an empty
// text adds nothing; every separator ends one field (possibly empty), and so
// does the end of the text ("a:" gives "a" and ""). An empty separator takes
// the whole text as one field.
void splitToSVector(const std::string& text, std::vector<std::string>& list,
                    const std::string& separator);

// The decimal integer at the start of `text`, read as a standard input
// stream reads one: leading white space skipped, an optional sign, reading
// stops at the first character that cannot continue the number. Null,
// empty or non-numeric text gives 0; a number out of T's range gives T's
// limit on that side.
template <class T>
T toNumber(const char* text) {
    if (!text) return 0;
    std::istringstream in(text);
    T value = 0;
    in >> value;
    return value;
}

}  // namespace reel
