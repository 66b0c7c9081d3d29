# JUCE's modules are most of the compile time; with ccache a second build
# directory (sanitizers, another developer's tree) reuses the objects.
# The sloppiness lets ccache cache units built with a precompiled header
# (cmake/PrecompiledHeaders.cmake), which it otherwise compiles every time:
# the header is made just before them, and its macros are not in the units'
# own text.
find_program(ROVA_CCACHE ccache)
if(ROVA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(rova_ccache_env CCACHE_NOHASHDIR=1 "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime")
    set(CMAKE_C_COMPILER_LAUNCHER "${CMAKE_COMMAND};-E;env;${rova_ccache_env};${ROVA_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_COMMAND};-E;env;${rova_ccache_env};${ROVA_CCACHE}")
endif()
