# ROVA_SANITIZE=address builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, ROVA_SANITIZE=thread with ThreadSanitizer.
#
# Sanitized builds compile at -O1 with line tables only (-g1): reports still
# name file and line, and JUCE's big module units compile in less than half
# the time they take at -O2 with full debug information. These flags come
# after the build type's own, so they win.
if(ROVA_SANITIZE STREQUAL "address")
    add_compile_options(-O1 -g1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(ROVA_SANITIZE STREQUAL "thread")
    add_compile_options(-O1 -g1 -fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT ROVA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ROVA_SANITIZE must be empty, 'address' or 'thread', not '${ROVA_SANITIZE}'")
endif()

# ROVA_FUZZ=ON builds the libFuzzer targets of tests/fuzz with clang. Every
# object, JUCE and the core included, carries libFuzzer's coverage hooks and
# ASan + UBSan; only the fuzz executables link libFuzzer's own main, so the
# build's helper tools, the updater and the test suite still run as ordinary
# programs. That makes this build the suite's AddressSanitizer build too
# (scripts/test): JUCE under ASan is most of a sanitized build's cost, and
# one tree pays it once for both.
if(ROVA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ROVA_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++-14), not ${CMAKE_CXX_COMPILER_ID}")
    endif()
    if(NOT ROVA_SANITIZE STREQUAL "")
        message(FATAL_ERROR "ROVA_FUZZ brings its own sanitizers; leave ROVA_SANITIZE empty")
    endif()
    add_compile_options(-O1 -g1 -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# True in every build whose programs run under a sanitizer, the fuzz build
# included: the checks of scripts and harnesses (tests/CMakeLists.txt) build
# nothing of their own, so they run once, in the plain build.
if(ROVA_FUZZ OR NOT ROVA_SANITIZE STREQUAL "")
    set(ROVA_SANITIZED TRUE)
else()
    set(ROVA_SANITIZED FALSE)
endif()
