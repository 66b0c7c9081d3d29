# Labels for the GoogleTest cases, by suite. gtest_discover_tests finds the
# cases only when ctest runs (PRE_TEST), so their labels cannot be set in
# CMakeLists.txt; ctest reads this file right after the discovered list, which
# it hands over in ROVA_DISCOVERED_TESTS. Every row whose pattern matches a
# case's suite adds its label:
#
#   window    needs the X display: these are the suites that fail with
#             DISPLAY unset (the look-and-feel, icon and progress-bar suites
#             paint into images and need none); they run one at a time
#   threaded  real threads and the real clock: the MIDI link, the pedal, the
#             downloader's worker, the whole system on the simulated service
#   realtime  JUCE timers on the message loop, at their real pace
#   fuzz      the fuzz targets' corpora replayed
#   unit      headless, no thread of its own, time injected
#
# A suite that no row names gets the label "unlabelled" and a warning, and
# still runs everywhere (scripts/test --quick leaves labels out, never picks).
set(rova_label_rows
    "window|^(View|AppWholeSystem(Close|DeviceNames|Ending|Fault|HotPlug)?$|AppQueuedXEvents$)"
    "threaded|^(AppMessageThreadWatch|ControllerTimeLimit|RunRecordThreads|AppStuckDriver|MidiStuckSend|MidiIncoming|MidiPortSearch|MidiWaitEndsAtExit|MidiSendAndReceive|MidiSendSysEx|MidiReplyBuffer|Downloader|PortWatcher|RealTimePacing|ShippedPacing|VirtualMidi|PedalSimulated|AppWholeSystem)"
    "realtime|^QuietProgressBar(Steps|Drawn)$"
    "fuzz|^FuzzCorpus$"
    "unit|^(Controller|Model|SysEx|Firmware|Endpoint|Message|PedalCore|PedalEventJson|PedalCommandLine|PedalSummary|MidiByteStream|MidiSequencerProblem|MidiPortPlace|UsbGadget|AppCommandLine|AppConsoleCompanion|AppIgnoredArguments|AppStartMode|AppDisplayCheck|AppSingleInstance|AppDxgiStandIn|LookAndFeel|QuietProgressBar$|WindowIcon)")

set(rova_unlabelled "")
foreach(test IN LISTS ROVA_DISCOVERED_TESTS)
    # "Instance/Suite.Case/param  # GetParam() = ..." or "Suite.Case"
    string(REGEX REPLACE "^([^/.]+/)?([^/.]+)\\..*$" "\\2" suite "${test}")
    set(labels "")
    foreach(row IN LISTS rova_label_rows)
        string(REPLACE "|" ";" row "${row}")
        list(POP_FRONT row label)
        list(JOIN row "|" pattern)
        if(suite MATCHES "${pattern}")
            list(APPEND labels "${label}")
        endif()
    endforeach()
    if(NOT labels)
        set(labels unlabelled)
        list(APPEND rova_unlabelled "${suite}")
    endif()
    set_tests_properties("${test}" PROPERTIES LABELS "${labels}")
    # The window cases share one X display and its window manager. Many of
    # them mapping windows at once (ctest -j on a machine with many cores)
    # let the window manager place one window beside the others instead of
    # where it asked to be, so they take turns.
    list(FIND labels window windowIndex)
    if(NOT windowIndex EQUAL -1)
        set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK x_display)
    endif()
endforeach()

if(rova_unlabelled)
    list(REMOVE_DUPLICATES rova_unlabelled)
    message(WARNING "tests/TestLabels.cmake names no label for the suites ${rova_unlabelled}")
endif()
