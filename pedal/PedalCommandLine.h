#pragma once

#include "model/firmware/ImageFormat.h"
#include "pedal/PedalOptions.h"

#include <juce_core/juce_core.h>

namespace pedal
{
/**
    The command line of the pedal program (rova38_pedal): which pedal it
    plays, with which faults, and when it ends.

    Threads: any thread; it holds no state of its own.
*/
class PedalCommandLine
{
public:
    /** What the program was told. */
    struct Settings
    {
        PedalOptions pedal;

        /** A USB-MIDI device (a configfs gadget on this machine's USB device
            controller) instead of virtual MIDI ports. */
        bool usb = false;

        /** Ends once flashed and the updater has been quiet for quietMs
            after reading the revision (or, for a pedal that never comes
            back, quietMs after the flash). */
        bool exitAfterFlash = false;
        int quietMs = 3000;
        /** Ends by itself after this many seconds; 0 for never. */
        int timeoutSeconds = 0;

        /** Where the machine-readable report goes; none when empty. */
        juce::String reportPath;
        /** Where the event stream goes (see PedalEventJson); none when
            empty. A pipe does: lines are flushed as they are written. */
        juce::String eventsPath;
        /** The image file the received messages are compared with; none when empty. */
        juce::String imagePath;
        /** The revision a good run flashes. */
        juce::int32 expectedRevision = model::ImageFormat::shippedRevision;

        /** Only the summary, no line per event. */
        bool quiet = false;
        bool showHelp = false;
    };

    /** Reads the arguments (without the program name). On a mistake returns
        false and says why in error. */
    static bool parse (const juce::StringArray& arguments, Settings& settings, juce::String& error);

    static juce::String getHelpText();
};
} // namespace pedal
