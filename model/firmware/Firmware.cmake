# The firmware image: the committed .syx file becomes one constant array in the
# program's read-only data. The bytes are turned into a C++ source at build
# time by CMake itself, so this works the same when cross-compiling.
#
# The image's size and revision here must be the values FirmwareClass states;
# the build refuses a file that disagrees with them.
set(ROVA_FIRMWARE_IMAGE_FILE "${CMAKE_CURRENT_SOURCE_DIR}/model/firmware/rova38-1.0.8.syx")
set(ROVA_FIRMWARE_IMAGE_SIZE 322287)
set(ROVA_FIRMWARE_IMAGE_REVISION 268578817)

set(rova_firmware_source "${CMAKE_CURRENT_BINARY_DIR}/generated/EmbeddedImage.cpp")

add_custom_command(
    OUTPUT "${rova_firmware_source}"
    COMMAND "${CMAKE_COMMAND}"
            "-DINPUT=${ROVA_FIRMWARE_IMAGE_FILE}"
            "-DOUTPUT=${rova_firmware_source}"
            "-DEXPECTED_SIZE=${ROVA_FIRMWARE_IMAGE_SIZE}"
            -P "${CMAKE_CURRENT_SOURCE_DIR}/model/firmware/EmbedImage.cmake"
    DEPENDS "${ROVA_FIRMWARE_IMAGE_FILE}" "${CMAKE_CURRENT_SOURCE_DIR}/model/firmware/EmbedImage.cmake"
    COMMENT "Embedding the firmware image"
    VERBATIM)

add_library(rova_firmware_image STATIC "${rova_firmware_source}" model/firmware/EmbeddedImage.h)
target_include_directories(rova_firmware_image PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")

# The full check (every message's frame, CRC and sequence, the finish CRC, the
# revision) needs the check tool to run on this machine, so it is left out of
# cross builds; EmbedImage.cmake still checks size and framing there. The tool
# is defined later in tools/, hence the deferred call.
function(rova_add_firmware_image_check)
    if(CMAKE_CROSSCOMPILING OR NOT TARGET make_firmware_image)
        return()
    endif()

    set(stamp "${CMAKE_BINARY_DIR}/firmware-image.checked")
    add_custom_command(
        OUTPUT "${stamp}"
        COMMAND make_firmware_image --check "${ROVA_FIRMWARE_IMAGE_FILE}"
                --size ${ROVA_FIRMWARE_IMAGE_SIZE} --revision ${ROVA_FIRMWARE_IMAGE_REVISION}
        COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
        DEPENDS "${ROVA_FIRMWARE_IMAGE_FILE}" make_firmware_image
        COMMENT "Checking the firmware image"
        VERBATIM)
    add_custom_target(rova_firmware_image_check DEPENDS "${stamp}")

    add_dependencies(rova_firmware_image rova_firmware_image_check)
    if(TARGET rova_core)
        add_dependencies(rova_core rova_firmware_image_check)
    endif()
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL rova_add_firmware_image_check)
