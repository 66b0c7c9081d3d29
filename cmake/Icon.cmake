# The updater's icon, drawn once as app/icon/rova38-updater.svg.
#
# - ROVA_ICON_SVG: the drawing itself; the program carries it as text and
#   renders it as its window icon (view/WindowIcon), so no picture is stored.
# - ROVA_ICON_PNG_<N>: the drawing rasterised with rsvg-convert at configure
#   time into build/icon/<N>x<N>/ for N in ROVA_ICON_SIZES: the sizes of the
#   hicolor theme in the Debian package and the pictures JUCE's juceaide turns
#   into the Windows .ico and the macOS .icns (it reads them at configure time
#   too, so they cannot wait for the build).
#   Editing the drawing re-runs the configure step.
set(ROVA_ICON_SVG "${CMAKE_CURRENT_SOURCE_DIR}/app/icon/rova38-updater.svg")
set(ROVA_ICON_SIZES 16 22 24 32 48 64 128 256)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ROVA_ICON_SVG}")

find_program(ROVA_RSVG_CONVERT rsvg-convert)
if(NOT ROVA_RSVG_CONVERT)
    message(FATAL_ERROR "rsvg-convert draws the updater's icon: install librsvg2-bin (scripts/setup does)")
endif()

foreach(size IN LISTS ROVA_ICON_SIZES)
    set(png "${CMAKE_BINARY_DIR}/icon/${size}x${size}/rova38-updater.png")
    if(NOT EXISTS "${png}" OR "${ROVA_ICON_SVG}" IS_NEWER_THAN "${png}")
        file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/icon/${size}x${size}")
        execute_process(
            COMMAND "${ROVA_RSVG_CONVERT}" --width ${size} --height ${size} --format png
                    --output "${png}" "${ROVA_ICON_SVG}"
            RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "rsvg-convert could not draw ${png} from ${ROVA_ICON_SVG}")
        endif()
    endif()
    set(ROVA_ICON_PNG_${size} "${png}")
endforeach()

# The drawing as a C++ string for the window icon. configure_file re-runs when
# the SVG changes.
file(READ "${ROVA_ICON_SVG}" ROVA_ICON_SVG_TEXT)
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/app/icon/WindowIconData.cpp.in"
               "${CMAKE_BINARY_DIR}/generated/WindowIconData.cpp" @ONLY)
