# shellcheck shell=bash
# build/fuzz, configured in one place for the two scripts that build it:
# scripts/fuzz (the fuzz executables) and scripts/test (the same tree's test
# suite, its AddressSanitizer + UBSan run). Were their cache values to differ,
# each would reconfigure the tree away from the other's and rebuild JUCE,
# the dearest part of the build, every time. Sourced with $root set to the
# checkout; ROVA_FUZZ_BUILD_DIR moves the tree for both.
rova_fuzz_dir=${ROVA_FUZZ_BUILD_DIR:-$root/build/fuzz}

# The tests are configured even where only the fuzzers get built, as that
# costs nothing until they are built. Eight GoogleTest shards, as every
# sanitized process start maps the shadow memory.
rova_fuzz_configure() {
    cmake -S "$root" -B "$rova_fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DROVA_FUZZ=ON -DROVA_BUILD_TESTS=ON -DROVA_TEST_SHARDS=8 >/dev/null
}
