/*
 * Makes engine strings whose creation reference is handed to the autorelease pool.
 */
#include "platform/engine/base/EngineString.h"

namespace rc {

EngineString* EngineString::create(std::string text) {
    auto* s = new EngineString(std::move(text));
    s->autorelease();
    return s;
}

}  // namespace rc
