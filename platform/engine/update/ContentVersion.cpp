/*
 * Trims the white space around a version text by moving an index in from each end; text of white
 * space alone gives "".
 */
#include "platform/engine/update/ContentVersion.h"

namespace rc {

namespace {
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

std::string normalizedVersion(const std::string& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && isSpace(text[first])) ++first;
    while (last > first && isSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

}  // namespace rc
