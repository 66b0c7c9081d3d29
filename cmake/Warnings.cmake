# Warnings for the project's own sources. JUCE's module sources compiled into
# rova_core are not ours to fix, so they are left at the compiler's defaults.
function(rova_enable_warnings target)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
        if(source MATCHES "\\.(cpp|cc|cxx)$" AND NOT source MATCHES "^/usr/")
            set_property(SOURCE "${source}" TARGET_DIRECTORY ${target}
                APPEND PROPERTY COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall;-Wextra>)
        endif()
    endforeach()
endfunction()
