// Lua source, spliced into a chunk, that turns the JIT off and defines the
// global calls(c, f, ...): runs f(...) in the interpreter with a call hook
// and answers whether the C function c ran under it, then f's first result.
// For telling which path of a codec took a call.
#pragma once

namespace rc::test {

inline constexpr char kCallsLua[] = R"lua(
jit.off()
function calls(c, f, ...)
  local ran = false
  debug.sethook(function() if debug.getinfo(2, 'f').func == c then ran = true end end, 'c')
  local r = f(...)
  debug.sethook()
  return ran, r
end
)lua";

}  // namespace rc::test
