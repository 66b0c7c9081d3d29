# Debian's JUCE is built without the zlib, libpng and libjpeg sources that
# upstream JUCE compiles into juce_core and juce_graphics, and on Linux links
# the system libraries instead. A Windows build from Debian therefore needs
# Windows builds of them: zlib from the MinGW sysroot, libpng and libjpeg from
# the prefix that scripts/build-windows puts into CMAKE_FIND_ROOT_PATH.
# The static archives are named outright: -static does not reach a library
# given by its full path, and find_library would take zlib's import library.
find_path(ROVA_WIN_PNG_INCLUDE_DIR png.h)
find_path(ROVA_WIN_JPEG_INCLUDE_DIR jpegint.h)
find_library(ROVA_WIN_PNG_LIBRARY NAMES libpng16.a)
find_library(ROVA_WIN_JPEG_LIBRARY NAMES libjpeg.a)
find_library(ROVA_WIN_ZLIB_LIBRARY NAMES libz.a)

foreach(var IN ITEMS ROVA_WIN_PNG_INCLUDE_DIR ROVA_WIN_JPEG_INCLUDE_DIR
                     ROVA_WIN_PNG_LIBRARY ROVA_WIN_JPEG_LIBRARY ROVA_WIN_ZLIB_LIBRARY)
    if(NOT ${var})
        message(FATAL_ERROR "${var} not found: run scripts/build-windows, which builds "
            "libpng and libjpeg for Windows and passes their prefix in CMAKE_FIND_ROOT_PATH")
    endif()
endforeach()

add_library(rova_windows_image_libraries INTERFACE)
target_include_directories(rova_windows_image_libraries SYSTEM INTERFACE
    "${ROVA_WIN_PNG_INCLUDE_DIR}" "${ROVA_WIN_JPEG_INCLUDE_DIR}")
target_link_libraries(rova_windows_image_libraries INTERFACE
    "${ROVA_WIN_PNG_LIBRARY}" "${ROVA_WIN_JPEG_LIBRARY}" "${ROVA_WIN_ZLIB_LIBRARY}")
