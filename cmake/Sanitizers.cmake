# ROVA_SANITIZE=address builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, ROVA_SANITIZE=thread with ThreadSanitizer.
if(ROVA_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(ROVA_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT ROVA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ROVA_SANITIZE must be empty, 'address' or 'thread', not '${ROVA_SANITIZE}'")
endif()
