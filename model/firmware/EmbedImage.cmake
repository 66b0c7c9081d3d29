# cmake -DINPUT=image.syx -DOUTPUT=EmbeddedImage.cpp -DEXPECTED_SIZE=n -P EmbedImage.cmake
#
# Writes the image as the definition of model::embedded::firmwareImage. Runs
# at build time with CMake alone, so cross builds need no host program. Checks
# what it can cheaply: the size, and that the file starts with F0 and ends
# with F7 (the updater cuts packages at F7 bytes).

foreach(var IN ITEMS INPUT OUTPUT EXPECTED_SIZE)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "EmbedImage.cmake needs -D${var}=...")
    endif()
endforeach()

file(SIZE "${INPUT}" size)
if(NOT size EQUAL EXPECTED_SIZE)
    message(FATAL_ERROR "${INPUT}: ${size} bytes, but the updater is built for ${EXPECTED_SIZE}")
endif()

file(READ "${INPUT}" hex HEX)
string(SUBSTRING "${hex}" 0 2 first)
math(EXPR lastOffset "${size} * 2 - 2")
string(SUBSTRING "${hex}" ${lastOffset} 2 last)
if(NOT first STREQUAL "f0" OR NOT last STREQUAL "f7")
    message(FATAL_ERROR "${INPUT}: not a run of SysEx messages (starts with ${first}, ends with ${last})")
endif()

# 24 bytes to a line, then every byte as 0xNN.
string(REPEAT "[0-9a-f][0-9a-f]" 24 line)
string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")

get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${name} at build time; edit the image file, not this.\n"
    "#include \"model/firmware/EmbeddedImage.h\"\n\n"
    "namespace model::embedded\n{\n"
    "const unsigned char firmwareImage[] = {\n${bytes}\n};\n\n"
    "const std::size_t firmwareImageSize = sizeof (firmwareImage);\n"
    "} // namespace model::embedded\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
