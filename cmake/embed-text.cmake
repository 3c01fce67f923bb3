# cmake -DINPUT=file -DOUTPUT=base -DCHUNK=name -DSYMBOL=id -P embed-text.cmake
# Writes base.h and base.cpp: the bytes of INPUT as reel::embedded::SYMBOL
# (see embed-lua.cmake). Files are rewritten only when their text changes.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# 16 bytes a line.
string(REGEX REPLACE "(('[^']*',){16})" "\\1\n    " bytes "${bytes}")

set(guard [[
struct EmbeddedChunk {
    const char* name;  // the chunk name: "@" and the file's path from the project root
    const char* text;  // the file's bytes, then a zero byte
    std::size_t size;  // bytes, the zero byte left out
};
]])
string(CONCAT header
  "// Generated at build time from ${CHUNK} by cmake/embed-text.cmake.\n"
  "#pragma once\n\n#include <cstddef>\n\nnamespace reel {\n\n"
  "#ifndef REEL_EMBEDDED_CHUNK\n#define REEL_EMBEDDED_CHUNK\n" "${guard}" "#endif\n\n"
  "namespace embedded {\nextern const EmbeddedChunk ${SYMBOL};\n}\n\n}  // namespace reel\n")
get_filename_component(name ${OUTPUT} NAME)
string(CONCAT source
  "// Generated at build time from ${CHUNK} by cmake/embed-text.cmake.\n"
  "#include \"${name}.h\"\n\nnamespace {\nconst char kText[] = {\n    ${bytes}'\\0'};\n}\n\n"
  "namespace reel {\nnamespace embedded {\n"
  "extern const EmbeddedChunk ${SYMBOL} = {\"${CHUNK}\", kText, ${size}};\n"
  "}\n}  // namespace reel\n")

foreach(part h cpp)
  if(part STREQUAL "h")
    set(text "${header}")
  else()
    set(text "${source}")
  endif()
  set(old "")
  if(EXISTS ${OUTPUT}.${part})
    file(READ ${OUTPUT}.${part} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${OUTPUT}.${part} "${text}")
  endif()
endforeach()
