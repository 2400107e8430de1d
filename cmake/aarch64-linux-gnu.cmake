# Cross-building for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu; the
# tests run under qemu's user-mode emulator (qemu-user-static):
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Linked statically, so that qemu needs no ARM libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(MEM_QEMU_AARCH64 qemu-aarch64-static)
if(MEM_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${MEM_QEMU_AARCH64}")
endif()
