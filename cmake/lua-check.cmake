# cmake -DLUAJIT=exe -DLUACHECK=exe -DCONFIG=rc "-DFILES=a;b" -P lua-check.cmake
# Compiles each file with luajit -bl (a syntax error fails), then runs
# luacheck with CONFIG on all of them (a warning fails). A missing luacheck
# fails too: deps/debian-packages.txt installs it.
if(NOT LUAJIT)
  message(FATAL_ERROR "lua check: no luajit found")
endif()
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${LUAJIT} -bl ${file} RESULT_VARIABLE rc OUTPUT_QUIET
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "luajit -bl ${file}: ${err}")
  endif()
endforeach()
if(NOT LUACHECK)
  message(FATAL_ERROR "lua check: no luacheck found (Debian package lua-check)")
endif()
execute_process(COMMAND ${LUACHECK} --config ${CONFIG} --codes --no-color ${FILES} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "luacheck found problems (above)")
endif()
message(STATUS "lua check: ${FILES}: compiled and clean")
