# What an installation of the updater holds, and the packages CPack makes of it
# (scripts/package runs CPack for each build tree and gathers the results in
# dist/):
#   - Linux: a Debian package (DEB)
#   - Windows: an installer (NSIS) and a portable .zip of the same .exe and
#     its console companion .com (made beside the installer from its staged
#     files, cmake/CPackStage.cmake)
#   - macOS: a disk image with the .app (DragNDrop)
#
# Everything the packages hold is installed in the component "updater", and
# CPack installs that component only: the test suite, the simulated pedal and
# the tools have no install rules, and whatever a subproject might install
# stays out of the packages all the same.

set(CPACK_PACKAGE_NAME "Rova38Updater")
set(CPACK_PACKAGE_VENDOR "Orvenna")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for the Rova38 guitar effects pedal")
# Lines of at most 80 characters, as Debian's control files want them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Writes the firmware it carries into a Rova38 guitar effects pedal over its"
    "USB-MIDI connection. Put the pedal into its boot loader (hold the footswitch"
    "while powering it), start the updater and press its one button: it sends"
    "the firmware, waits for the pedal to restart and checks the revision the"
    "pedal reports."
    ""
    "Started with --autoupdate it runs by itself and reports the outcome in its"
    "exit code, for factories and scripts.")
set(ROVA_PACKAGE_CONTACT "Orvenna <support@orvenna.example>" CACHE STRING "Maintainer of the packages: name <address>")
set(CPACK_PACKAGE_CONTACT "${ROVA_PACKAGE_CONTACT}")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};updater;/")
# CPack would build every target first (its "preinstall"), the Windows tree's
# test suite included, one unit at a time; scripts/package has built what the
# packages hold.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_STRIP_FILES ON)
# Values reach CPack as written here (backslashes of Windows paths included).
set(CPACK_VERBATIM_VARIABLES ON)
# One thread: xz's threaded encoder writes other blocks and headers than its
# single one, so the .deb's bytes would follow the number of cores.
set(CPACK_THREADS 1)
# Times, modes and order of the staged files, the same for every build.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/CPackStage.cmake")
set(ROVA_PACKAGING_DIR "${CMAKE_CURRENT_SOURCE_DIR}/packaging")

# The package's history and release list must name the version being built.
function(rova_check_version_named file pattern)
    file(STRINGS "${file}" matches REGEX "${pattern}")
    if(NOT matches)
        message(FATAL_ERROR "${file} has no entry for version ${PROJECT_VERSION}: add one")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
endfunction()

if(WIN32)
    # The .exe at the top of the installation, as in the portable .zip. JUCE
    # lists the .ico as a resource file for bundles; on Windows it is inside
    # the .exe already.
    set_target_properties(Rova38Updater PROPERTIES RESOURCE "")
    install(TARGETS Rova38Updater RUNTIME DESTINATION . COMPONENT updater)
    # Beside it the console companion, Rova38Updater.com, which a command
    # prompt runs for "Rova38Updater" and which waits for the run; the
    # shortcuts keep starting the .exe, without a console.
    install(TARGETS Rova38UpdaterConsole RUNTIME DESTINATION . COMPONENT updater)

    set(CPACK_GENERATOR NSIS)
    set(CPACK_PACKAGE_FILE_NAME "Rova38Updater-${PROJECT_VERSION}-win64")
    set(CPACK_PACKAGE_INSTALL_DIRECTORY "Orvenna\\Rova38Updater")
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Rova38Updater")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    # Start menu: "Rova38 Firmware Updater" in the folder of that name.
    set(CPACK_PACKAGE_EXECUTABLES "Rova38Updater" "Rova38 Firmware Updater")
    set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
    set(CPACK_NSIS_DISPLAY_NAME "Rova38 Firmware Updater")
    set(CPACK_NSIS_PACKAGE_NAME "Rova38 Firmware Updater")
    set(CPACK_NSIS_INSTALLED_ICON_NAME "Rova38Updater.exe")
    set(CPACK_NSIS_MUI_ICON "${CMAKE_BINARY_DIR}/Rova38Updater_artefacts/JuceLibraryCode/icon.ico")
    set(CPACK_NSIS_MUI_UNIICON "${CPACK_NSIS_MUI_ICON}")
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    set(CPACK_NSIS_MODIFY_PATH OFF)
    set(CPACK_NSIS_EXECUTABLE "makensis")
    # A 64-bit installer for the 64-bit program: it runs where the program
    # runs, sees the 64-bit registry and Program Files, and needs no 32-bit
    # Windows layer (which a Wine without wine32 lacks). The uninstaller
    # removes the product's folder and registry key; the vendor's, around
    # them, go too once nothing else of Orvenna is in them.
    # The pages' settings file CPack writes next to the script has the time
    # of each cpack run, and NSIS would store it: no times are stored but
    # those of the programs (cmake/CPackStage.cmake turns them on again).
    string(JOIN "\n" CPACK_NSIS_DEFINES
        "Target amd64-unicode"
        "SetDateSave off"
        "Function un.onUninstSuccess"
        "  RMDir \"$PROGRAMFILES64\\Orvenna\""
        "  DeleteRegKey /ifempty SHCTX \"Software\\Orvenna\""
        "FunctionEnd")
elseif(APPLE)
    install(TARGETS Rova38Updater BUNDLE DESTINATION . COMPONENT updater)

    set(CPACK_GENERATOR DragNDrop)
    set(CPACK_PACKAGE_FILE_NAME "Rova38Updater-${PROJECT_VERSION}-macos")
    set(CPACK_DMG_VOLUME_NAME "Rova38 Firmware Updater")
    set(CPACK_DMG_FORMAT UDZO)
    # A link to /Applications next to the .app, to drag it onto.
    set(CPACK_DMG_DISABLE_APPLICATIONS_SYMLINK OFF)
else()
    # The Debian package: the program under a lower-case name, its desktop
    # entry, AppStream data, icons, manual page, copyright and changelog.
    set(ROVA_DEB_NAME rova38-updater)
    set(ROVA_APP_ID com.orvenna.Rova38Updater)
    set(linux "${ROVA_PACKAGING_DIR}/linux")
    set(generated "${CMAKE_BINARY_DIR}/packaging")

    rova_check_version_named("${linux}/changelog.in" "^${ROVA_DEB_NAME} \\(${PROJECT_VERSION}\\) ")
    rova_check_version_named("${linux}/${ROVA_APP_ID}.metainfo.xml" "<release version=\"${PROJECT_VERSION}\"")

    configure_file("${linux}/changelog.in" "${generated}/changelog" @ONLY)
    configure_file("${linux}/${ROVA_DEB_NAME}.1.in" "${generated}/${ROVA_DEB_NAME}.1" @ONLY)

    # Debian wants these compressed the reproducible way (no name, no time stamp).
    find_program(ROVA_GZIP gzip REQUIRED)
    set(compressed "")
    foreach(file IN ITEMS "${generated}/changelog" "${generated}/${ROVA_DEB_NAME}.1")
        get_filename_component(name "${file}" NAME)
        add_custom_command(
            OUTPUT "${generated}/${name}.gz"
            COMMAND "${ROVA_GZIP}" -9 -n -c "${file}" > "${generated}/${name}.gz"
            DEPENDS "${file}"
            VERBATIM)
        list(APPEND compressed "${generated}/${name}.gz")
    endforeach()
    add_custom_target(rova_package_files ALL DEPENDS ${compressed})

    include(GNUInstallDirs)
    install(PROGRAMS "$<TARGET_FILE:Rova38Updater>" DESTINATION "${CMAKE_INSTALL_BINDIR}"
            RENAME ${ROVA_DEB_NAME} COMPONENT updater)
    # install(TARGETS) cannot rename, and CPACK_STRIP_FILES strips only what
    # that installs: the renamed program is stripped here, as dh_strip would.
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                    --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${ROVA_DEB_NAME}\"
                            COMMAND_ERROR_IS_FATAL ANY)
        endif()" COMPONENT updater)
    install(FILES "${linux}/${ROVA_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications"
            COMPONENT updater)
    install(FILES "${linux}/${ROVA_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo"
            COMPONENT updater)
    foreach(size IN LISTS ROVA_ICON_SIZES)
        install(FILES "${ROVA_ICON_PNG_${size}}"
                DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps" COMPONENT updater)
    endforeach()
    install(FILES "${ROVA_ICON_SVG}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
            COMPONENT updater)
    install(FILES "${generated}/${ROVA_DEB_NAME}.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT updater)
    install(FILES "${linux}/copyright" "${generated}/changelog.gz"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${ROVA_DEB_NAME}" COMPONENT updater)

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_PACKAGE_NAME ${ROVA_DEB_NAME})
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION sound)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
endif()

include(CPack)
