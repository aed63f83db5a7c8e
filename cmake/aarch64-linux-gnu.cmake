# Cross build for 64-bit Arm (a Raspberry Pi 3, 4 or 5 on a 64-bit Debian or Raspberry Pi OS) on
# an x86-64 Debian: Debian's cross compiler, the arm64 libraries installed beside the native ones
# through multiarch (tools/install-packages.sh arm64), and the programs built here, the tests
# among them, run through qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# pkgconf's wrapper for the triplet reads the arm64 .pc files in /usr/lib/aarch64-linux-gnu.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")

# Multiarch keeps the arm64 libraries under the host's own prefix, in /usr/lib/aarch64-linux-gnu
# (CMAKE_LIBRARY_ARCHITECTURE), and their headers in /usr/include beside the native ones: no
# sysroot to search.

# The arm64 loader and libraries are where multiarch puts them (/lib/ld-linux-aarch64.so.1), so
# the emulator needs no -L. The table tool at build time and the tests go through it.
find_program(FOXTONE_QEMU_AARCH64 qemu-aarch64-static)
if(FOXTONE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FOXTONE_QEMU_AARCH64})
endif()
