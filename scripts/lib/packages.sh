# shellcheck shell=bash
# Every Debian package the project's scripts install, in named groups, each
# package in one group only; the set-up scripts install the groups they need
# (through scripts/lib/apt.sh, which takes only what is missing).
#
#   scripts/setup          build dpkg display tests packaging reproduce fuzz
#   scripts/package        build dpkg packaging
#   scripts/reproduce      build dpkg packaging reproduce
#   scripts/lib/windows.sh build dpkg cross display
#   scripts/guest/setup    guest
# shellcheck disable=SC2034 # read by the scripts that source this file

# The native build.
ROVA_PACKAGES_BUILD=(juce-modules-source cmake g++ make pkg-config libgtest-dev libgmock-dev ccache librsvg2-bin)
# Windows under a virtual display: Xvfb, its cookies, a window manager, and
# the X tools the tests find, picture and click windows with.
ROVA_PACKAGES_DISPLAY=(xvfb xauth openbox x11-utils xdotool wmctrl imagemagick)
# The system tests and shellcheck over the scripts; pictures of the updater's
# window (xwd) and what they say (OCR) for the end-to-end rows, the bench and
# the demo.
ROVA_PACKAGES_TESTS=(python3-pytest shellcheck clang-format python3-pyflakes x11-apps tesseract-ocr tesseract-ocr-eng)
# dpkg-shlibdeps for the Debian package; apt-get source for the Windows
# build's image libraries.
ROVA_PACKAGES_DPKG=(dpkg-dev)
# The packages and their checks (scripts/package, scripts/test-packages):
# file (with which CPack finds the ELF files), the Windows installer and zip,
# and the checks of the .deb and the Windows files.
ROVA_PACKAGES_PACKAGING=(file nsis zip lintian desktop-file-utils appstream icoutils binutils)
# What scripts/reproduce shows of two builds that differ.
ROVA_PACKAGES_REPRODUCE=(diffoscope-minimal)
# The fuzz targets (scripts/fuzz): clang and its libFuzzer, ASan and UBSan runtimes.
ROVA_PACKAGES_FUZZ=(clang-14 libclang-rt-14-dev)
# The Windows build, cross-compiled with MinGW-w64 (its zlib and GoogleTest
# are built here from Debian's source packages), and Wine to run it.
ROVA_PACKAGES_CROSS=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev googletest wine wine64)
# What the host needs to boot the guest and build its initramfs, and what the
# guest uses from the host's root (aconnect, amidi).
ROVA_PACKAGES_GUEST=(qemu-system-x86 busybox-static kmod alsa-utils cpio gzip xz-utils util-linux)
