# Cross build for a board with Debian's arm-linux-gnueabihf compilers and the
# multiarch libraries of that architecture (scripts/setup.sh --arm):
#   cmake -S . -B build/armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake -DFT_WERROR=ON
# or: scripts/build.sh build/armhf --arch armhf -DFT_WERROR=ON
# It builds the device build alone (FT_SIM is off in a cross build).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# Libraries and headers of the target only: the multiarch folders
# (/usr/lib/arm-linux-gnueabihf, /usr/include/arm-linux-gnueabihf) beside
# this machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
# Programs built here run on this machine under the user-mode emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static;-L;/usr/arm-linux-gnueabihf)
# GCC notes on every by-value iterator that its 32-bit ARM calling convention
# changed in GCC 7.1: nothing here links against code that old.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
