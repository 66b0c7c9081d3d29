# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 GCC.
#
# The posix thread model is the one whose libstdc++ has std::thread and
# std::mutex; JUCE itself only needs Win32 threads, but the tests and
# GoogleTest use the standard ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ROVA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ROVA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ROVA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ROVA_MINGW_TRIPLET}-windres)

# Libraries and headers come from the MinGW sysroot and from whatever the
# caller adds to CMAKE_FIND_ROOT_PATH (the Windows builds of libpng and
# libjpeg); host programs such as juceaide stay reachable.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ROVA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in, so that an executable imports
# nothing but DLLs that every Windows has and can be copied anywhere alone.
# -static also makes -lfoo prefer libfoo.a over libfoo.dll.a; the system
# libraries only exist as import libraries, so they still come from DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest and gtest_discover_tests run the test programs through Wine.
find_program(ROVA_WINE_PROGRAM wine)
if(ROVA_WINE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${ROVA_WINE_PROGRAM}")
endif()
