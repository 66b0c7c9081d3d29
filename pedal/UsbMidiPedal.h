#pragma once

#include "pedal/ConfigFsFiles.h"
#include "pedal/MidiByteStream.h"
#include "pedal/PedalCore.h"
#include "pedal/SimClock.h"
#include "pedal/UsbGadget.h"

#include <functional>

namespace pedal
{
/**
    A Rova38 on a USB cable, as far as a Linux machine with a USB device
    controller (dummy_hcd's, in the guest) can make one: a PedalCore behind
    a configfs USB gadget with the MIDI function. The host side enumerates
    it with its ordinary USB audio driver, exactly as the pedal on a cable,
    and the updater sees its ports as "<product> MIDI 1".

    The pedal's end is the gadget's raw MIDI device (/dev/snd/midiC<N>D0 of
    the card the MIDI function makes), read and written as a byte stream.
    The function has no flow control and drops what the host sends while
    the device is not open, so it is opened right after every bind.
    Switching on creates the gadget under the boot loader's name and binds
    it; a restart unbinds it, renames the product and binds again after the
    reboot time; pulling the plug unbinds. Destroying the pedal unbinds and
    removes the gadget.

    Threads: construct, query and destroy it on one thread of the caller's.
    Bytes are read on the pedal's reader thread; answers, plugging and log
    lines happen on the clock's thread, the log also on the reader thread.
    The core, the stream, the raw MIDI handle and status are under lock;
    the gadget's configfs writes (which take a good part of a second on an
    unbind) are made only on the clock's thread and in the destructor after
    the clock has dropped this pedal's events, never under lock.
*/
class UsbMidiPedal : private juce::Thread
{
public:
    /** Gets one line per thing that happened; called on the clock's thread
        and on the reader thread, one line at a time per thread. */
    using Log = std::function<void (const juce::String&)>;

    struct Status
    {
        bool portsFailed = false; ///< the gadget could not be made, bound or opened
        bool present = false;
        bool flashed = false;
        juce::int64 flashedAtMs = 0;
        /** Revision requests answered since the last flash. */
        int revisionRepliesSinceFlash = 0;
        juce::int64 lastMessageAtMs = -1;
    };

    UsbMidiPedal (PedalOptions options, Log log);
    ~UsbMidiPedal() override;

    Status getStatus() const;
    PedalReport getReport() const;

    /** Milliseconds since the pedal was switched on. */
    juce::int64 now() const { return clock.now(); }

    /** Where configfs keeps its gadgets. */
    static constexpr const char* gadgetsDir = "/sys/kernel/config/usb_gadget";

private:
    void run() override;

    void perform (const PedalCore::Actions& actions, int incarnation);
    void carryOut (const PedalCore::Action& action, int incarnation);
    void plugIn (const juce::String& name);
    juce::String bindAndOpen (const juce::String& name, int& handle, int& card);
    void pullPlug();
    void failed (const juce::String& why);
    void say (const juce::String& line) const;

    SimClock clock { SimClock::Mode::realTime };
    const Log log;

    // Clock thread only (and the destructor, once the clock is done with us).
    ConfigFsFiles files;
    UsbGadget gadget { files, gadgetsDir };
    bool gadgetMade = false;
    juce::String udc;

    // Everything below is under lock.
    juce::CriticalSection lock;
    PedalCore core;
    MidiByteStream stream;
    int rawMidi = -1; // the gadget's raw MIDI device, open while plugged in
    int incarnation = 0; // counts plug changes: an answer meant for a cable that was pulled is not sent after a new bind
    int readFailedIncarnation = -1; // the device went away under the reader (someone else unbound the gadget)
    bool dead = false;
    Status status;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UsbMidiPedal)
};
} // namespace pedal
