# Debian cross build for 32-bit ARM (Android's armeabi-v7a ABI) (arm-linux-gnueabihf): the cross compilers of
# crossbuild-essential-armhf and the armhf multiarch packages (dpkg --add-architecture armhf).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
# Tests run through qemu-user; the target's loader comes from libc6:armhf.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
# Debian keeps some archives (tolua++'s) in the architecture-less /usr/lib,
# where only the build machine's are: never take a library from there.
list(APPEND CMAKE_IGNORE_PATH /usr/lib /lib)
