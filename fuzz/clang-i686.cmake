# The 32-bit host toolchain with clang instead of g++, for the fuzz build:
# libFuzzer comes with clang. The host toolchain file sets the compilers
# itself, so -DCMAKE_CXX_COMPILER=clang++ alone would be overridden by it.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/i686-host.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
