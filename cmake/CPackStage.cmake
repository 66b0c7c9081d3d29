# Run by CPack (CPACK_PRE_BUILD_SCRIPTS, cmake/Packaging.cmake) on the
# installation it has staged, before it packs it: what the packages store of
# each file besides its bytes is made the same for every build of a commit.
#
# - Times: SOURCE_DATE_EPOCH (scripts/package sets the last commit's). NSIS
#   and zip store each file's time, and the installer sets it on the
#   installed files. Without SOURCE_DATE_EPOCH (a cpack run by hand) the
#   times stay those of the build.
# - Modes: a file's and a folder's come from the user's umask while CMake
#   installs; only the owner's bits are kept, and copied to the group and
#   others without write.
# - NSIS: its "File /r" takes a folder's files in the order the file system
#   lists them; they are named one by one, in sorted order, instead, and
#   only their times are stored (cmake/Packaging.cmake turns the rest off).
# - The .zip is made here from the installer's own staged files with
#   `zip -X`: sorted, with the DOS time alone (in UTC) and no owner or
#   access and change times, which CPack's ZIP generator stores.
set(stage "${CPACK_TEMPORARY_DIRECTORY}")

execute_process(COMMAND chmod -R go=u,go-w "${stage}" COMMAND_ERROR_IS_FATAL ANY)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND find "${stage}" -exec touch --no-dereference "--date=@$ENV{SOURCE_DATE_EPOCH}" {} +
                    COMMAND_ERROR_IS_FATAL ANY)
endif()

if(CPACK_GENERATOR STREQUAL "NSIS")
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
    list(SORT files)
    set(install "  SetDateSave on\n")
    set(last_out "")
    foreach(file IN LISTS files)
        get_filename_component(dir "${file}" DIRECTORY)
        set(out "$INSTDIR")
        if(dir)
            string(APPEND out "/${dir}")
        endif()
        string(REPLACE "/" "\\" out "${out}")
        string(REPLACE "/" "\\" source "${file}")
        if(NOT out STREQUAL last_out)
            string(APPEND install "  SetOutPath \"${out}\"\n")
            set(last_out "${out}")
        endif()
        string(APPEND install "  File \"\${INST_DIR}\\${source}\"\n")
    endforeach()
    # The flag holds for every File after it in the script's text, the
    # settings file that .onInit unpacks further down included.
    string(APPEND install "  SetOutPath \"$INSTDIR\"\n  SetDateSave off\n")
    set(CPACK_NSIS_FULL_INSTALL "${install}")

    find_program(zip zip REQUIRED)
    set(archive "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip")
    file(REMOVE "${archive}")
    set(ENV{TZ} UTC)
    execute_process(COMMAND "${zip}" -X -9 -q "${archive}" ${files}
                    WORKING_DIRECTORY "${stage}" COMMAND_ERROR_IS_FATAL ANY)
endif()
