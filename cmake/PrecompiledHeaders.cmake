# Nearly every translation unit of ours includes JUCE's module headers, and
# parsing them costs several seconds a unit at any optimisation level, more
# than most files' own code. Each target with many units parses them once,
# into a precompiled header, instead of once per unit.
#
# JUCE's own module sources (compiled into rova_core) set their switches
# before they include those headers, so they take no precompiled header.
file(GLOB ROVA_JUCE_MODULE_SOURCES "${JUCE_MODULES_DIR}/*/*.cpp" "${JUCE_MODULES_DIR}/*/*.mm")
set_source_files_properties(${ROVA_JUCE_MODULE_SOURCES} DIRECTORY "${PROJECT_SOURCE_DIR}"
    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)

# rova_precompile_juce(target [more headers...])
function(rova_precompile_juce target)
    target_precompile_headers(${target} PRIVATE
        <juce_core/juce_core.h>
        <juce_events/juce_events.h>
        <juce_graphics/juce_graphics.h>
        <juce_gui_basics/juce_gui_basics.h>
        <juce_audio_basics/juce_audio_basics.h>
        <juce_audio_devices/juce_audio_devices.h>
        ${ARGN})
endfunction()
