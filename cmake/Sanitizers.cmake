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
