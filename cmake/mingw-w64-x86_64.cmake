# Cross-building for 64-bit Windows with Debian's MinGW-w64 (packages
# g++-mingw-w64-x86-64-posix and, to run the tests, wine64):
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The posix thread model, because the win32 one of GCC 12 has no std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mem_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mem_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mem_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mem_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_mem_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in, so that the programs run
# without the compiler's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest runs the programs under Wine, in a prefix of the build tree's own; its
# first start creates the prefix (about 11 s).
find_program(MEM_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT MEM_WINE)
  find_program(MEM_WINE NAMES wine64 wine)
endif()
if(MEM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${CMAKE_COMMAND};-E;env;WINEPREFIX=${CMAKE_BINARY_DIR}/wine;WINEDEBUG=-all;${MEM_WINE}")
endif()
