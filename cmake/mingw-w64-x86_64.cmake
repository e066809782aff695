# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers.
#
# The posix thread model is used so that the whole C++ standard library
# (std::thread, std::mutex) is there; every module links the compiler's
# runtime statically, so nothing but system DLLs is needed at run time.
# Programs built here run under Wine on the build machine, which lets CTest
# and gtest_discover_tests run the cross-built test programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RASTRUM_MINGW_PREFIX x86_64-w64-mingw32)
find_program(RASTRUM_MINGW_CC NAMES ${RASTRUM_MINGW_PREFIX}-gcc-posix ${RASTRUM_MINGW_PREFIX}-gcc
             REQUIRED)
find_program(RASTRUM_MINGW_CXX NAMES ${RASTRUM_MINGW_PREFIX}-g++-posix ${RASTRUM_MINGW_PREFIX}-g++
             REQUIRED)
set(CMAKE_C_COMPILER ${RASTRUM_MINGW_CC})
set(CMAKE_CXX_COMPILER ${RASTRUM_MINGW_CXX})
set(CMAKE_RC_COMPILER ${RASTRUM_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RASTRUM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc, libstdc++ or winpthread DLLs beside our modules.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine.
find_program(RASTRUM_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(RASTRUM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RASTRUM_WINE})
endif()
