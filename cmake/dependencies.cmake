# Every external library, found once. rc_deps carries them to every part.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
if(NOT DEFINED ENV{JAVA_HOME} AND EXISTS /usr/lib/jvm/java-17-openjdk-amd64)
  set(ENV{JAVA_HOME} /usr/lib/jvm/java-17-openjdk-amd64)
endif()
find_package(JNI REQUIRED COMPONENTS JVM)
find_package(Java 17 REQUIRED COMPONENTS Development)
include(GoogleTest)

pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET luajit)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(SSL REQUIRED IMPORTED_TARGET libssl)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
pkg_check_modules(GLES REQUIRED IMPORTED_TARGET glesv2)

find_library(TOLUA_LIBRARY NAMES libtolua++5.1.a tolua++5.1 REQUIRED)
find_path(TOLUA_INCLUDE_DIR tolua++.h REQUIRED)

add_library(rc_deps INTERFACE)
# LuaJIT's headers come before any other Lua headers on the machine, so that
# tolua++.h's "lua.h" is LuaJIT's.
target_include_directories(rc_deps INTERFACE
  ${CMAKE_SOURCE_DIR} ${LUAJIT_INCLUDE_DIRS} ${TOLUA_INCLUDE_DIR} ${JNI_INCLUDE_DIRS})
target_link_libraries(rc_deps INTERFACE
  ${TOLUA_LIBRARY} PkgConfig::LUAJIT PkgConfig::CURL PkgConfig::JSONCPP PkgConfig::CJSON
  PkgConfig::SSL PkgConfig::CRYPTO PkgConfig::MINIZIP PkgConfig::PNG
  PkgConfig::ZLIB PkgConfig::EGL PkgConfig::GLES Threads::Threads ${CMAKE_DL_LIBS})
target_compile_options(rc_deps INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-unused-parameter>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wno-unused-parameter>)
target_compile_definitions(rc_deps INTERFACE _GNU_SOURCE)

# libjvm, for tests that embed a JVM (the product never links it).
add_library(rc_jvm INTERFACE)
target_link_libraries(rc_jvm INTERFACE ${JAVA_JVM_LIBRARY})
get_filename_component(_jvm_dir ${JAVA_JVM_LIBRARY} DIRECTORY)
target_link_options(rc_jvm INTERFACE -Wl,-rpath,${_jvm_dir})

if(REELCORE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(REELCORE_SANITIZED=1)
elseif(REELCORE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(REELCORE_SANITIZED=1)
elseif(NOT REELCORE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "REELCORE_SANITIZE must be address or thread")
endif()

if(REELCORE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
