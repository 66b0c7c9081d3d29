#pragma once

#include "midi/MidiInputPort.h"
#include "midi/MidiOutputPort.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <memory>

namespace midi
{
/**
    The MIDI ports of the machine, as the link sees them: the operating
    system's through JUCE in the updater (JuceMidiPortService), an in-process
    stand-in in tests.

    Threads: any thread; an implementation guards its own state.
*/
class MidiPortService
{
public:
    virtual ~MidiPortService() = default;

    /** Every input port (name and identifier) in the service's order. */
    virtual juce::Array<juce::MidiDeviceInfo> getInputDevices() = 0;

    /** Every output port (name and identifier) in the service's order. */
    virtual juce::Array<juce::MidiDeviceInfo> getOutputDevices() = 0;

    /** Opens an input port, not yet started; nullptr when it cannot be
        opened. The callback must outlive the returned port. */
    virtual std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier, juce::MidiInputCallback* callback) = 0;

    /** Opens an output port; nullptr when it cannot be opened. */
    virtual std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) = 0;

    /** The device a listed port belongs to, as far as the platform tells:
        the ports of one device give the same text, the ports of two devices
        never do. Empty where the platform tells nothing; equally named
        ports are then paired one to one in the order listed. */
    virtual juce::String getDeviceOf (const juce::MidiDeviceInfo& port) const = 0;

    /** Why this process cannot use the machine's MIDI service at all, with
        the usual fix, as one line for a person; empty when it can, or when
        the platform tells nothing. Asked only after a search found nothing:
        the service then lists no ports, and saying why is the help. */
    virtual juce::String getServiceProblem() const = 0;

    /** Where on the machine the device of a listed port is plugged in, as
        far as the platform tells (on Linux the USB path of the sound card
        behind its sequencer client, "usb:1-1.2"): a device that leaves and
        comes back on the same socket is at the same place, two devices never
        are. Empty where the platform tells nothing (a program's own ports,
        a platform without a sound way to ask). */
    virtual juce::String getPlaceOf (const juce::MidiDeviceInfo& port) const = 0;
};
} // namespace midi
