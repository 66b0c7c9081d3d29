#pragma once

#include "midi/MidiPortService.h"
#include "pedal/SimClock.h"

#include <functional>
#include <memory>
#include <vector>

namespace pedal
{
/**
    An in-process MIDI service: devices that tests (and the simulated pedal)
    plug in and pull out at run time, seen by a midi::Midi link through the
    midi::MidiPortService interface.

    A device shows up as an input port and an output port of the same name
    (or, for odd cases, an input and an output of different names, or only
    one of them). Ports are listed in the order the devices appeared; every
    port gets an identifier of its own that is never used again, so a device
    that comes back is a new device.

    What the host sends on an output port reaches the device's receiver; what
    the device sends (sendFromDevice) reaches every open, started input port
    of that device. Both travel as events on the clock's thread, never on the
    sender's, in the order they were sent. On a simulated clock, a send from
    any other thread returns only after everything due at the current time
    has run, so a pedal that answers with no delay has its answer delivered
    before the sender's next line.

    Unplugging a device while ports of it are open is harmless: later sends
    to it vanish, its inputs receive nothing more, and the port objects stay
    valid until their owner destroys them (also after the service is gone).
    The input callback gets no juce::MidiInput (nullptr as source).

    Threads: any thread, the clock's included. Receivers and input callbacks
    run on the clock's thread, never while the service's own lock is held.
    Once removeDevice has returned, the device's receiver and the callbacks
    of its inputs are not running and will not run again; once an input port
    is stopped or destroyed, its callback is not running and will not run
    again. The clock must outlive the service.
*/
class VirtualMidiService : public midi::MidiPortService
{
public:
    using Bytes = std::vector<juce::uint8>;
    using DeviceId = int;

    /** Gets every message the host sends to the device; runs on the clock's thread. */
    using Receiver = std::function<void (const juce::MidiMessage&)>;

    /** On a real-time clock of its own. */
    VirtualMidiService();

    /** On a clock shared with others (a simulated pedal, a clock sleeper). */
    explicit VirtualMidiService (SimClock& clock);

    ~VirtualMidiService() override;

    SimClock& getClock() noexcept { return clock; }

    /** Plugs in a device with an input and an output port of this name. */
    DeviceId addDevice (const juce::String& name, Receiver receiver = {});

    /** The same, plugged in at a place that getPlaceOf reports (a USB
        socket, "usb:1-1"). */
    DeviceId addDeviceAt (const juce::String& place, const juce::String& name, Receiver receiver = {});

    /** Plugs in a device whose input and output ports have these names; an
        empty name means the device has no such port. */
    DeviceId addDevice (const juce::String& inputName, const juce::String& outputName, Receiver receiver);

    /** A device that sends back everything it receives, unchanged. */
    DeviceId addLoopback (const juce::String& name = "Midi Through Port-0");

    /** Unplugs the device; unknown or already removed ids are ignored. */
    void removeDevice (DeviceId device);

    bool isPresent (DeviceId device) const;

    /** The device sends a message to the host (to its open, started inputs). */
    void sendFromDevice (DeviceId device, const juce::MidiMessage& message);
    void sendFromDevice (DeviceId device, const Bytes& message);

    /** Every message the device received from the host, in order (kept after
        it was unplugged). */
    std::vector<Bytes> getReceived (DeviceId device) const;

    /** Port objects not yet destroyed, for checking that nothing is left open. */
    int getOpenInputCount() const;
    int getOpenOutputCount() const;

    // midi::MidiPortService
    juce::Array<juce::MidiDeviceInfo> getInputDevices() override;
    juce::Array<juce::MidiDeviceInfo> getOutputDevices() override;
    std::unique_ptr<midi::MidiInputPort> openInput (const juce::String& identifier, juce::MidiInputCallback* callback) override;
    std::unique_ptr<midi::MidiOutputPort> openOutput (const juce::String& identifier) override;
    /** "virtual-N" for both ports of the device plugged in N-th; for a
        port that is not listed (any more), its own identifier, which pairs
        with nothing. */
    juce::String getDeviceOf (const juce::MidiDeviceInfo& port) const override;
    juce::String getServiceProblem() const override;
    /** The place the device was plugged in at (addDeviceAt); empty else. */
    juce::String getPlaceOf (const juce::MidiDeviceInfo& port) const override;

    /** Makes the service one this process cannot use, for the reason
        given (empty: usable again): meanwhile it lists and opens no port,
        as an operating system's MIDI service that will not open. */
    void setServiceProblem (const juce::String& problem);

    class Impl;

private:
    std::unique_ptr<SimClock> ownedClock;
    SimClock& clock;
    std::shared_ptr<Impl> impl; // port objects hold it weakly

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualMidiService)
};
} // namespace pedal
