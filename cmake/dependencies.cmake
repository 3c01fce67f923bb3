# Every external library, found once. rc_deps carries the library's own
# dependencies to every part; what only tests, tools and the desktop host need
# is found only when they are built (not under REELCORE_LIBRARY_ONLY).
#
# Every dependency can be pointed at by hand, the CMake way:
#   <NAME>_ROOT             a prefix searched first (cache or environment variable),
#   <NAME>_INCLUDE_DIR and <NAME>_LIBRARY   the header folder and the library itself
#                           (cache variables; when both are set nothing is searched).
# NAME is one of LUAJIT TOLUA CURL JSONCPP CJSON SSL CRYPTO MINIZIP PNG ZLIB
# EGL GLESV2. Without them, pkg-config is asked first (when there is one), then
# the compiler's own search paths by library name (the NDK ships no .pc files).
find_package(Threads REQUIRED)
find_package(PkgConfig QUIET)

# reelcore_dependency(NAME HEADER <file> LIBRARY <names...> [PKG <module>]
#                     [SUFFIXES <include suffixes...>])
# Makes the imported target rc::<NAME>.
function(reelcore_dependency name)
  cmake_parse_arguments(D "" "HEADER;PKG" "LIBRARY;SUFFIXES" ${ARGN})
  set(target rc::${name})
  if(TARGET ${target})
    return()
  endif()
  set(root "${${name}_ROOT}")
  if(NOT root AND DEFINED ENV{${name}_ROOT})
    set(root "$ENV{${name}_ROOT}")
  endif()
  set(lib_suffixes lib lib/${CMAKE_LIBRARY_ARCHITECTURE} lib64)
  add_library(${target} INTERFACE IMPORTED GLOBAL)

  # pkg-config, unless the dependency was pointed at by hand.
  if(D_PKG AND PKG_CONFIG_FOUND AND NOT root AND NOT ${name}_INCLUDE_DIR AND NOT ${name}_LIBRARY)
    pkg_check_modules(RC_PC_${name} QUIET IMPORTED_TARGET GLOBAL ${D_PKG})
    if(RC_PC_${name}_FOUND)
      target_link_libraries(${target} INTERFACE PkgConfig::RC_PC_${name})
      message(STATUS "${name}: pkg-config ${D_PKG} ${RC_PC_${name}_VERSION}")
      return()
    endif()
  endif()

  if(root)
    # The root is a path of the build machine as given, not one below a
    # toolchain's sysroot (the NDK's toolchain file re-roots searches).
    find_path(${name}_INCLUDE_DIR ${D_HEADER} PATHS ${root} PATH_SUFFIXES include ${D_SUFFIXES}
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    find_library(${name}_LIBRARY NAMES ${D_LIBRARY} PATHS ${root} PATH_SUFFIXES ${lib_suffixes}
                 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  endif()
  find_path(${name}_INCLUDE_DIR ${D_HEADER} PATH_SUFFIXES ${D_SUFFIXES})
  find_library(${name}_LIBRARY NAMES ${D_LIBRARY})
  if(NOT ${name}_INCLUDE_DIR OR NOT ${name}_LIBRARY)
    message(FATAL_ERROR "${name} not found (header ${D_HEADER}, library ${D_LIBRARY}): "
                        "set ${name}_ROOT, or ${name}_INCLUDE_DIR and ${name}_LIBRARY")
  endif()
  target_include_directories(${target} INTERFACE ${${name}_INCLUDE_DIR})
  target_link_libraries(${target} INTERFACE ${${name}_LIBRARY})
  message(STATUS "${name}: ${${name}_LIBRARY}")
endfunction()

reelcore_dependency(LUAJIT PKG luajit HEADER luajit.h LIBRARY luajit-5.1 luajit
                    SUFFIXES luajit-2.1 include/luajit-2.1)
# tolua++ has no pkg-config file; Debian's keeps its header beside Lua 5.1's.
reelcore_dependency(TOLUA HEADER tolua++.h LIBRARY libtolua++5.1.a tolua++5.1 tolua++
                    SUFFIXES lua5.1 include/lua5.1)
reelcore_dependency(CURL PKG libcurl HEADER curl/curl.h LIBRARY curl)
# libcurl loaded by the library when the first transfer needs it
# (platform/engine/net/CurlLoader.cpp) instead of at every start: wherever
# dlopen exists and libcurl is a shared library. The library then records no
# need of libcurl (linked --as-needed); programs that call libcurl themselves
# still link it.
if(CURL_LIBRARY MATCHES "\\.a$" OR NOT UNIX)
  set(_rc_lazy_curl OFF)
else()
  set(_rc_lazy_curl ON)
endif()
option(REELCORE_LAZY_CURL "Load libcurl at the first transfer, not at start" ${_rc_lazy_curl})
set(REELCORE_CURL_LIBRARY_NAME "libcurl.so.4" CACHE STRING
    "File name the library loads libcurl by (REELCORE_LAZY_CURL); libcurl.so is tried next")
reelcore_dependency(JSONCPP PKG jsoncpp HEADER json/json.h LIBRARY jsoncpp SUFFIXES jsoncpp include/jsoncpp)
reelcore_dependency(CJSON PKG libcjson HEADER cjson/cJSON.h LIBRARY cjson)
reelcore_dependency(SSL PKG libssl HEADER openssl/ssl.h LIBRARY ssl)
reelcore_dependency(CRYPTO PKG libcrypto HEADER openssl/crypto.h LIBRARY crypto)
reelcore_dependency(MINIZIP PKG minizip HEADER minizip/unzip.h LIBRARY minizip)
reelcore_dependency(PNG PKG libpng HEADER png.h LIBRARY png16 png)
reelcore_dependency(ZLIB PKG zlib HEADER zlib.h LIBRARY z)
reelcore_dependency(EGL PKG egl HEADER EGL/egl.h LIBRARY EGL)
reelcore_dependency(GLESV2 PKG glesv2 HEADER GLES2/gl2.h LIBRARY GLESv2)

# JNI: the library needs the headers only (the host's VM is already loaded
# when it is). The NDK's sysroot has jni.h; elsewhere a JDK's include folder.
# jni.h and jni_md.h of a Linux JDK serve every Linux architecture.
if(NOT DEFINED ENV{JAVA_HOME} AND NOT JAVA_HOME)
  find_program(_rc_javac javac)
  if(_rc_javac)
    get_filename_component(_rc_javac "${_rc_javac}" REALPATH)
    get_filename_component(_rc_java_home "${_rc_javac}" DIRECTORY)
    get_filename_component(_rc_java_home "${_rc_java_home}" DIRECTORY)
    set(ENV{JAVA_HOME} "${_rc_java_home}")
  endif()
endif()
set(_rc_jdk_home "${JAVA_HOME}")
if(NOT _rc_jdk_home)
  set(_rc_jdk_home "$ENV{JAVA_HOME}")
endif()
find_path(JNI_HEADER_DIR jni.h HINTS ${_rc_jdk_home}/include)
if(NOT JNI_HEADER_DIR)
  message(FATAL_ERROR "jni.h not found: set JAVA_HOME or JNI_HEADER_DIR")
endif()
# The NDK's jni.h is whole; a JDK's includes jni_md.h from its platform folder.
set(_rc_jni_dirs ${JNI_HEADER_DIR})
if(NOT ANDROID)
  find_path(JNI_MD_HEADER_DIR jni_md.h HINTS ${JNI_HEADER_DIR}/linux ${JNI_HEADER_DIR})
  if(NOT JNI_MD_HEADER_DIR)
    message(FATAL_ERROR "jni_md.h not found beside ${JNI_HEADER_DIR}: set JNI_MD_HEADER_DIR")
  endif()
  list(APPEND _rc_jni_dirs ${JNI_MD_HEADER_DIR})
endif()

add_library(rc_deps INTERFACE)
# LuaJIT's headers come before any other Lua headers on the machine, so that
# tolua++.h's "lua.h" is LuaJIT's.
target_include_directories(rc_deps INTERFACE ${CMAKE_SOURCE_DIR})
target_link_libraries(rc_deps INTERFACE
  rc::LUAJIT rc::TOLUA rc::CURL rc::JSONCPP rc::CJSON rc::SSL rc::CRYPTO rc::MINIZIP
  rc::PNG rc::ZLIB rc::EGL rc::GLESV2 Threads::Threads ${CMAKE_DL_LIBS})
target_include_directories(rc_deps INTERFACE ${_rc_jni_dirs})
if(ANDROID)
  find_library(ANDROID_LOG_LIBRARY log)
  target_link_libraries(rc_deps INTERFACE ${ANDROID_LOG_LIBRARY})
endif()
target_compile_options(rc_deps INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-unused-parameter>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wno-unused-parameter>)
target_compile_definitions(rc_deps INTERFACE _GNU_SOURCE)
# 32-bit glibc: the 64-bit file interfaces (off_t, ino_t, struct dirent), as
# bionic's dirent always is. Without them readdir and stat fail with
# EOVERFLOW on file systems whose inode numbers or directory offsets pass 32
# bits (as 32-bit programs see them under qemu-user on a 64-bit kernel).
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND NOT ANDROID)
  target_compile_definitions(rc_deps INTERFACE _FILE_OFFSET_BITS=64)
endif()

if(NOT REELCORE_LIBRARY_ONLY)
  # Tests, benchmarks, tools and the desktop host.
  if(NOT PKG_CONFIG_FOUND)
    message(FATAL_ERROR "pkg-config is needed for the tests and tools (cpp-httplib)")
  endif()
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
  find_package(Java 17 REQUIRED COMPONENTS Development)
  include(GoogleTest)
  # libjvm, for tests that embed a JVM (the product never links it). Without
  # one for the target's architecture those tests are left out of the build.
  option(REELCORE_JVM_TESTS "Build the tests that embed a JVM" ON)
  add_library(rc_jvm INTERFACE)
  if(REELCORE_JVM_TESTS)
    find_package(JNI REQUIRED COMPONENTS JVM)
    target_link_libraries(rc_jvm INTERFACE ${JAVA_JVM_LIBRARY})
    get_filename_component(_jvm_dir ${JAVA_JVM_LIBRARY} DIRECTORY)
    target_link_options(rc_jvm INTERFACE -Wl,-rpath,${_jvm_dir})
    # Debian's 32-bit x86 libjvm leaves _SafeFetch32_impl undefined; the VM
    # never binds it there (the java launcher loads the same library lazily),
    # but a link against it is refused unless that is allowed.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
      target_link_options(rc_jvm INTERFACE -Wl,--allow-shlib-undefined)
    endif()
  endif()
  # Older names kept for the tools' and tests' own CMakeLists.
  foreach(_dep JSONCPP CJSON SSL CRYPTO)
    if(NOT TARGET PkgConfig::${_dep})
      add_library(PkgConfig::${_dep} ALIAS rc::${_dep})
    endif()
  endforeach()
endif()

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
