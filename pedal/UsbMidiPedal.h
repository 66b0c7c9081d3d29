#pragma once

#include "pedal/ConfigFsFiles.h"
#include "pedal/MidiByteStream.h"
#include "pedal/PedalHost.h"
#include "pedal/UsbGadget.h"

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
    The stream and the raw MIDI handle are under PedalHost's lock;
    the gadget's configfs writes (which take a good part of a second on an
    unbind) are made only on the clock's thread and in the destructor after
    the clock has dropped this pedal's events, never under lock.
*/
class UsbMidiPedal : public PedalHost
    , private juce::Thread
{
public:
    UsbMidiPedal (PedalOptions options, Log log, Events events = {});
    ~UsbMidiPedal() override;

    /** Where configfs keeps its gadgets. */
    static constexpr const char* gadgetsDir = "/sys/kernel/config/usb_gadget";

private:
    void run() override;

    void plugIn (const juce::String& name) override;
    void pullPlug() override;
    void sendLocked (const PedalCore::Bytes& message) override;
    juce::String bindAndOpen (const juce::String& name, int& handle, int& card);

    // Clock thread only (and the destructor, once the clock is done with us).
    ConfigFsFiles files;
    UsbGadget gadget;
    const juce::String controller; // the one asked for; empty: the first
    bool gadgetMade = false;
    juce::String udc;

    // Everything below is under PedalHost's lock.
    MidiByteStream stream;
    int rawMidi = -1; // the gadget's raw MIDI device, open while plugged in
    int readFailedIncarnation = -1; // the device went away under the reader (someone else unbound the gadget)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UsbMidiPedal)
};
} // namespace pedal
