# shellcheck shell=bash
# Sourced by scripts/build-windows and scripts/test-windows: the cross
# toolchain, the Windows builds of the image libraries and Wine.
#
# Debian's JUCE leaves out the zlib, libpng and libjpeg sources that upstream
# JUCE bundles, so a Windows build needs Windows builds of those libraries.
# zlib comes ready-made from Debian's MinGW package; libpng and libjpeg-turbo
# are built here, statically, from Debian's own source packages.

ROVA_MINGW_SYSROOT=/usr/x86_64-w64-mingw32

# shellcheck source=scripts/lib/apt.sh
. "$(dirname "${BASH_SOURCE[0]}")/apt.sh"
# shellcheck source=scripts/lib/packages.sh
. "$(dirname "${BASH_SOURCE[0]}")/packages.sh"
# shellcheck source=scripts/lib/cache.sh
. "$(dirname "${BASH_SOURCE[0]}")/cache.sh"

rova_windows_install_packages() {
    rova_install_missing windows "${ROVA_PACKAGES_BUILD[@]}" "${ROVA_PACKAGES_DPKG[@]}" "${ROVA_PACKAGES_CROSS[@]}" \
        "${ROVA_PACKAGES_DISPLAY[@]}"
}

rova_windows_have_sources() {
    [ -n "$(apt-cache showsrc libpng1.6 2>/dev/null | sed -n 's/^Package: //p')" ]
}

# apt-get source needs deb-src entries; they are made from the machine's own
# deb entries, so the sources come from the mirror the packages come from.
rova_windows_enable_sources() {
    rova_windows_have_sources && return 0
    local sudo=
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -e 's/^Types:.*$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            | $sudo tee /etc/apt/sources.list.d/rova-deb-src.sources >/dev/null
    fi
    if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
        sed -n -e 's/^deb /deb-src /p' /etc/apt/sources.list \
            | $sudo tee /etc/apt/sources.list.d/rova-deb-src.list >/dev/null
    fi
    rova_apt update -qq
    rova_windows_have_sources || {
        echo "windows: no deb-src entries could be made for apt-get source" >&2
        return 1
    }
}

# The source versions apt knows for a package, newest first.
rova_windows_source_versions() {
    apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -u | sort -rV
}

# Unpacks into directory $2 the newest source of $1 that the mirror still
# serves (a security update can be listed before the mirror holds it) and
# prints where the unpacked tree is.
rova_windows_fetch_source() {
    local pkg=$1 dest=$2 version dir
    for version in $(rova_windows_source_versions "$pkg"); do
        rm -rf "$dest" && mkdir -p "$dest"
        if (cd "$dest" && apt-get source -qq "$pkg=$version" >/dev/null 2>&1); then
            dir=$(find "$dest" -mindepth 1 -maxdepth 1 -type d | head -1)
            [ -n "$dir" ] && { echo "$dir"; return 0; }
        fi
    done
    echo "windows: could not fetch the source of $pkg" >&2
    return 1
}

# Runs a command with its output appended to log $1; shows the log's end if it fails.
rova_windows_logged() {
    local log=$1; shift
    "$@" >>"$log" 2>&1 || {
        tail -n 40 "$log" >&2
        echo "windows: failed: $* (whole log: $log)" >&2
        return 1
    }
}

# What the cached libraries were built from: a change to any of it builds them again.
rova_windows_deps_key() {
    local root=$1
    {
        declare -f rova_windows_build_deps_into rova_windows_fetch_source rova_windows_logged
        cat "$root/cmake/toolchains/mingw-w64-x86_64.cmake"
        x86_64-w64-mingw32-gcc-posix --version | head -1
        dpkg-query -W -f='${Version}\n' libz-mingw-w64-dev
        rova_windows_source_versions libpng1.6
        rova_windows_source_versions libjpeg-turbo
    } | sha256sum | cut -d' ' -f1
}

# Makes $root/build/windows-deps/prefix the libpng and libjpeg built for
# Windows: a link into the machine's cache (scripts/lib/cache.sh), built
# there once for what they are built from (rova_windows_deps_key) and kept;
# later calls, from this checkout or any other, only link.
rova_windows_build_deps() {
    local root=$1
    local link_dir=$root/build/windows-deps
    local key cache
    key=$(rova_windows_deps_key "$root")
    cache=$(rova_cache_dir)/windows-deps/$key
    mkdir -p "$cache" "$link_dir"
    # Another checkout may be building the same key right now.
    (
        flock 9
        rova_windows_build_deps_into "$root" "$cache" "$key"
    ) 9>"$cache.lock"
    # The link is what the project's builds look in (CMAKE_FIND_ROOT_PATH);
    # a checkout from before the cache has the libraries there themselves.
    [ -L "$link_dir/prefix" ] || rm -rf "$link_dir/prefix"
    rm -rf "$link_dir/prefix.new"
    ln -s "$cache/prefix" "$link_dir/prefix.new"
    mv -T "$link_dir/prefix.new" "$link_dir/prefix"
}
# Builds libpng and libjpeg into $2/prefix unless a build for key $3 is
# complete there. The prefix is built in place: libpng's installed files
# name it.
rova_windows_build_deps_into() {
    local root=$1 deps=$2 key=$3
    local prefix=$deps/prefix
    local toolchain=$root/cmake/toolchains/mingw-w64-x86_64.cmake
    if [ -f "$prefix/.built" ] && [ "$(cat "$prefix/.built")" = "$key" ]; then
        return 0
    fi
    echo "windows: building libpng and libjpeg for Windows into $prefix"
    rm -rf "$deps/src" "$deps/build" "$prefix"
    mkdir -p "$deps/src" "$prefix"
    local png_src jpeg_src
    png_src=$(rova_windows_fetch_source libpng1.6 "$deps/src/png")
    jpeg_src=$(rova_windows_fetch_source libjpeg-turbo "$deps/src/jpeg")

    local common=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
                  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib")

    local png_log=$deps/png.log jpeg_log=$deps/jpeg.log
    rova_windows_logged "$png_log" cmake -S "$png_src" -B "$deps/build/png" "${common[@]}" \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DZLIB_INCLUDE_DIR="$ROVA_MINGW_SYSROOT/include" \
        -DZLIB_LIBRARY="$ROVA_MINGW_SYSROOT/lib/libz.a"
    rova_windows_logged "$png_log" cmake --build "$deps/build/png" -j "$(nproc)"
    rova_windows_logged "$png_log" cmake --install "$deps/build/png"

    # No SIMD: it needs nasm, and the updater decodes a handful of small images.
    rova_windows_logged "$jpeg_log" cmake -S "$jpeg_src" -B "$deps/build/jpeg" "${common[@]}" \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
    rova_windows_logged "$jpeg_log" cmake --build "$deps/build/jpeg" -j "$(nproc)"
    rova_windows_logged "$jpeg_log" cmake --install "$deps/build/jpeg"

    # JUCE's loader defines JPEG_INTERNALS, so jpeglib.h pulls in jpegint.h,
    # which libjpeg does not install.
    cp "$jpeg_src/jpegint.h" "$prefix/include/"
    # JUCE includes jpeglib.h inside a namespace of its own after <windows.h>
    # and then names that namespace's boolean. libjpeg's Windows jconfig.h
    # skips its boolean typedef once rpcndr.h has made a global one, which
    # leaves the namespace without it; the typedef (unsigned char, as the
    # library was built with) is made unconditional.
    sed -i -e '/^#ifndef __RPCNDR_H__/{N;N;s/^#ifndef __RPCNDR_H__[^\n]*\n\(typedef unsigned char boolean;\)\n#endif/\1/}' \
        "$prefix/include/jconfig.h"
    if ! grep -q '^typedef unsigned char boolean;' "$prefix/include/jconfig.h" \
        || grep -q '__RPCNDR_H__' "$prefix/include/jconfig.h"; then
        echo "windows: jconfig.h does not have the expected boolean typedef" >&2
        return 1
    fi

    rm -rf "$deps/build" "$deps/src"
    echo "$key" >"$prefix/.built"
}

# The configured and built project in $root/build/windows; only the targets
# named after $root, if any.
rova_windows_build_project() {
    local root=$1
    shift
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    local juce_dir
    juce_dir=$(dirname "$(dpkg -L juce-modules-source | grep '/JUCEConfig\.cmake$' | head -1)")
    cmake -S "$root" -B "$root/build/windows" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE="${ROVA_WINDOWS_BUILD_TYPE:-Release}" \
        -DCMAKE_FIND_ROOT_PATH="$root/build/windows-deps/prefix" \
        -DROVA_TEST_SHARDS="${ROVA_WINDOWS_TEST_SHARDS:-8}" \
        -DJUCE_DIR="$juce_dir" >/dev/null
    cmake --build "$root/build/windows" -j "${ROVA_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
}

# One Wine prefix for the build tree, booted once, and a wineserver kept
# running for the test run: without it every test process waits seconds for
# a new server and its services to come up. Wine's output goes nowhere,
# because its background services keep inherited pipes open and ctest would
# wait for them to close.
rova_windows_start_wine() {
    local root=$1
    rova_windows_wine_env "$root/build/windows/wineprefix"
    mkdir -p "$WINEPREFIX"
    wineserver -p >/dev/null 2>&1 </dev/null
    wine cmd /c exit >/dev/null 2>&1 </dev/null
    trap 'rova_windows_stop_wine || true; rova_stop_display || true' EXIT
}

# The environment every Wine run here shares, for the prefix $1: 64-bit, no
# Mono or Gecko installer dialogs while the prefix is made, no menu entries on
# this machine, and no debugger: a program that crashes ends at once and
# fails instead of waiting in winedbg for its timeout.
rova_windows_wine_env() {
    export WINEPREFIX=$1
    export WINEARCH=win64
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d"
}

rova_windows_stop_wine() {
    [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 </dev/null
    return 0
}

# The Windows updater without any MIDI device, started the way launchers and
# scripts start it: with the option as it is and in quotes it must run by
# itself and end with -1 (255) for the missing pedal; with a further argument
# it must refuse the line (255 at once); --help and --version end with 0; any
# other text must wait for a person. Each command line is written into a batch file
# exactly as Windows gets it (`wine start` would escape the quotes instead of
# passing them on), and cmd waits for the program and hands its exit code on.
# Prints one line per case and returns non-zero if any failed. Ends the
# prefix's Wine processes at the end: the interactive case is still waiting.
rova_windows_check_command_line() {
    local exe=$1 failed=0 bat line tail expected seconds code
    bat=$(mktemp --suffix=.bat)
    # command-line tail | exit code expected (124: still running at the limit) | limit in seconds
    while IFS='|' read -r tail expected seconds; do
        printf '@"%s" %s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$(winepath -w "$exe" 2>/dev/null)" "$tail" >"$bat"
        # (callers run under set -e: the expected non-zero codes must not end them)
        code=0
        timeout "$seconds" wine cmd /c "$(winepath -w "$bat" 2>/dev/null)" </dev/null >/dev/null 2>&1 || code=$?
        line="windows command line [$tail]: exit $code, expected $expected (124: still running after $seconds s)"
        if [ "$code" = "$expected" ]; then echo "ok   $line"; else echo "FAIL $line"; failed=1; fi
    done <<'CASES'
--autoupdate|255|120
"--autoupdate"|255|120
"--AUTOUPDATE"|255|120
  "--autoupdate"  |255|120
"--autoupdate" "x"|255|60
--autoupdate ""|255|60
"--help"|0|60
--VERSION|0|60
"x"|124|10
CASES
    rova_windows_stop_wine
    rm -f "$bat"
    return "$failed"
}
