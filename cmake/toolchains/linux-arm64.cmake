# Debian cross build for 64-bit ARM (Android's arm64-v8a ABI) (aarch64-linux-gnu): the cross compilers of
# crossbuild-essential-arm64 and the arm64 multiarch packages (dpkg --add-architecture arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# Tests run through qemu-user; the target's loader comes from libc6:arm64.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
# Debian keeps some archives (tolua++'s) in the architecture-less /usr/lib,
# where only the build machine's are: never take a library from there.
list(APPEND CMAKE_IGNORE_PATH /usr/lib /lib)
