# Lua that the library runs lives in .lua files of the source tree and is
# compiled into the library as text (bytecode would tie the library to one
# LuaJIT build and word size).
#
# reelcore_embed_lua(TARGET FILE...) — for each FILE (relative to the
# current source folder), generates at build time, under
# ${CMAKE_BINARY_DIR}/embedded/ at the file's path from the project root,
# FILE.h and FILE.cpp: one reel::EmbeddedChunk holding the file's bytes and
# the chunk name "@<path from the project root>", so that an error position
# points at a line of the real file. The .cpp joins TARGET's sources; code
# includes the header by that path, for example
#   #include "sources/codecs/binary_pack.lua.h"
#   luaL_loadbuffer(L, c.text, c.size, c.name)
# with c = reel::embedded::sources_codecs_binary_pack_lua.
#
# reelcore_lua_check(NAME FILE...) — a test "lua.check.NAME" that compiles
# each file with luajit -bl and runs luacheck on them (cmake/luacheckrc),
# in test builds with the build machine's luajit and luacheck.
set(_rc_embed_script ${CMAKE_CURRENT_LIST_DIR}/embed-text.cmake)
set(_rc_luacheckrc ${CMAKE_CURRENT_LIST_DIR}/luacheckrc)

function(reelcore_embed_lua target)
  foreach(file IN LISTS ARGN)
    get_filename_component(src ${file} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(MAKE_C_IDENTIFIER ${rel} symbol)
    set(out ${CMAKE_BINARY_DIR}/embedded/${rel})
    add_custom_command(
      OUTPUT ${out}.h ${out}.cpp
      COMMAND ${CMAKE_COMMAND} -DINPUT=${src} -DOUTPUT=${out} -DCHUNK=@${rel}
              -DSYMBOL=${symbol} -P ${_rc_embed_script}
      DEPENDS ${src} ${_rc_embed_script}
      COMMENT "Embedding ${rel}"
      VERBATIM)
    target_sources(${target} PRIVATE ${out}.cpp ${out}.h)
  endforeach()
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/embedded)
endfunction()

function(reelcore_lua_check name)
  if(REELCORE_LIBRARY_ONLY)
    return()
  endif()
  find_program(REELCORE_LUAJIT luajit)
  find_program(REELCORE_LUACHECK luacheck)
  set(files "")
  foreach(file IN LISTS ARGN)
    get_filename_component(src ${file} ABSOLUTE)
    list(APPEND files ${src})
  endforeach()
  add_test(NAME lua.check.${name}
    COMMAND ${CMAKE_COMMAND} -DLUAJIT=${REELCORE_LUAJIT} -DLUACHECK=${REELCORE_LUACHECK}
            -DCONFIG=${_rc_luacheckrc} "-DFILES=${files}"
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/lua-check.cmake)
  set_tests_properties(lua.check.${name} PROPERTIES LABELS lua TIMEOUT 120)
endfunction()
