# Debian cross build for 32-bit x86 (Android's x86 ABI) (i386-linux-gnu): the cross compilers of
# crossbuild-essential-i386 and the i386 multiarch packages (dpkg --add-architecture i386).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# 32-bit x86 code runs natively on an x86-64 build machine: no emulator.
# Debian keeps some archives (tolua++'s) in the architecture-less /usr/lib,
# where only the build machine's are: never take a library from there.
list(APPEND CMAKE_IGNORE_PATH /usr/lib /lib)
