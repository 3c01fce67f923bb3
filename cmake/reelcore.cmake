# Helpers shared by every piece of the build.
include(${CMAKE_CURRENT_LIST_DIR}/embed-lua.cmake)

# Adds every folder below the given top-level folders that holds a
# CMakeLists.txt, in sorted order. Pieces never add their own children. A new
# folder makes the next build configure again (CONFIGURE_DEPENDS).
function(reelcore_add_pieces)
  foreach(top IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${top})
      continue()
    endif()
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
         ${CMAKE_SOURCE_DIR}/${top}/*CMakeLists.txt)
    list(SORT lists)
    foreach(l IN LISTS lists)
      get_filename_component(name ${l} NAME)
      if(NOT name STREQUAL "CMakeLists.txt")
        continue()
      endif()
      get_filename_component(dir ${l} DIRECTORY)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/pieces/${dir})
    endforeach()
  endforeach()
endfunction()

# reelcore_part(NAME SOURCES...) — one object library that becomes part of
# libreelcore.so. Headers are included by their path from the project root.
function(reelcore_part name)
  add_library(${name} OBJECT ${ARGN})
  target_link_libraries(${name} PUBLIC rc_deps)
  set_property(GLOBAL APPEND PROPERTY REELCORE_PARTS ${name})
endfunction()

# reelcore_gtest(NAME SOURCES... [LABELS l...] [LIBS l...]) — a GoogleTest
# binary linked against the real library and the shared test helpers.
function(reelcore_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LABELS;LIBS" ${ARGN})
  if(NOT T_SOURCES)
    set(T_SOURCES ${T_UNPARSED_ARGUMENTS})
  endif()
  # Without a JVM of the target's architecture, tests that embed one are not built.
  if("rc_jvm" IN_LIST T_LIBS AND NOT REELCORE_JVM_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE reelcore rc_testhelpers GTest::gtest GTest::gmock Threads::Threads ${T_LIBS})
  set(props TIMEOUT 300)
  # Discovered tests take one label: the list separator does not survive the
  # discovery script. A binary that embeds a JVM is labelled "jvm", which is
  # what keeps it out of the sanitizer passes.
  if("rc_jvm" IN_LIST T_LIBS)
    set(T_LABELS jvm)
  endif()
  list(LENGTH T_LABELS nlabels)
  if(nlabels GREATER 1)
    message(FATAL_ERROR "reelcore_gtest(${name}): give one label, not ${T_LABELS}")
  endif()
  if(T_LABELS)
    list(APPEND props LABELS ${T_LABELS})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ${props}
    TEST_PREFIX "${name}.")
endfunction()

# reelcore_luatest(NAME SCRIPT [ARGS...]) — a Lua test script run by the script runner.
function(reelcore_luatest name script)
  add_test(NAME lua.${name} COMMAND reelcore-lua ${ARGN} ${script}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(lua.${name} PROPERTIES LABELS lua TIMEOUT 300)
endfunction()

# reelcore_bench(NAME COMMAND...) — a benchmark, run by ./run bench only.
function(reelcore_bench name)
  add_test(NAME bench.${name} COMMAND ${ARGN} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(bench.${name} PROPERTIES LABELS bench TIMEOUT 3600)
endfunction()

# reelcore_fuzz(NAME SOURCES...) — a libFuzzer target fuzz_NAME. Built with
# clang's libFuzzer under REELCORE_FUZZ; otherwise built with a small driver
# that replays the committed corpus fuzz/corpus/NAME as a regular test.
function(reelcore_fuzz name)
  add_executable(fuzz_${name} ${ARGN})
  target_link_libraries(fuzz_${name} PRIVATE reelcore)
  if(REELCORE_FUZZ)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME fuzz.replay.${name}
             COMMAND fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    set_tests_properties(fuzz.replay.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  endif()
endfunction()
