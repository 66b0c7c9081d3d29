# Two builds of one commit make the same bytes, wherever the checkout lies
# and whenever it is built, so that anyone can rebuild a release and compare
# it with the published sums (docs/packaging.md).
#
# Paths: the checkout's and the build tree's place on this machine never
# reach an object file, neither in __FILE__ nor in the debug information.
# The linked program is stripped, but its GNU build ID is a hash of the
# whole file before stripping, debug paths included. The build tree's map
# comes last so that it wins for the tree inside the checkout; ccache
# (cmake/CompilerCache.cmake) makes the paths below the checkout relative
# besides, so its objects are the same for every clone and tree.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
endif()

# A PE file's header carries the time it was linked unless ld is told not to.
if(MINGW)
    add_link_options("LINKER:--no-insert-timestamp")
endif()

# JUCE's core compiles __DATE__ and __TIME__ into Time::getCompilationDate.
# GCC would take them from SOURCE_DATE_EPOCH by itself, but ccache ignores
# both macros (the sloppiness that precompiled headers need) and would hand
# a release the core of an earlier commit, with that commit's date. Written
# on the unit's command line, the date is part of what ccache hashes.
# scripts/package and scripts/test set SOURCE_DATE_EPOCH (the last commit's
# time) and configure every time, so a tree never keeps an earlier date.
# scripts/package refuses a tree configured for another time.
set(ROVA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}" CACHE INTERNAL "SOURCE_DATE_EPOCH at the last configure")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    string(TIMESTAMP rova_month "%m" UTC)
    string(TIMESTAMP rova_day "%d" UTC)
    string(TIMESTAMP rova_year "%Y" UTC)
    string(TIMESTAMP rova_time "%H:%M:%S" UTC)
    # __DATE__'s form, "Jan  4 2026", in English whatever the locale says.
    set(rova_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    math(EXPR rova_month "${rova_month} - 1")
    list(GET rova_months ${rova_month} rova_month)
    string(REGEX REPLACE "^0" " " rova_day "${rova_day}")
    set_source_files_properties("${JUCE_MODULES_DIR}/juce_core/juce_core.cpp" DIRECTORY "${PROJECT_SOURCE_DIR}"
        PROPERTIES
            COMPILE_DEFINITIONS "__DATE__=\"${rova_month} ${rova_day} ${rova_year}\";__TIME__=\"${rova_time}\""
            COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU,Clang>:-Wno-builtin-macro-redefined>")
endif()
