#pragma once

#include "pedal/PedalCore.h"
#include "pedal/VirtualMidiService.h"

namespace pedal
{
/**
    A Rova38 plugged into a VirtualMidiService: a PedalCore whose answers,
    erase notice and restart are carried out on the service's clock. It runs
    in real time on a service with a real-time clock, and in simulated time on
    a service with a simulated one.

    Constructing it switches the pedal on: when the constructor returns its
    ports are listed (under "Rova38 boot" by default). Destroying it pulls
    the plug and drops whatever it still had scheduled.

    Threads: any thread. The core is driven on the clock's thread and kept
    under the pedal's lock; the getters copy under that lock. The service
    (and its clock) must outlive the pedal.
*/
class SimulatedPedal
{
public:
    explicit SimulatedPedal (VirtualMidiService& service, PedalOptions options = {});
    ~SimulatedPedal();

    PedalReport getReport() const;

    /** The name its ports carry now; empty while they are gone. */
    juce::String getPortName() const;
    bool isPresent() const;
    bool isInBootLoader() const;
    juce::int32 getRevision() const;

    /** The service device of its current ports (0 while they are gone). */
    VirtualMidiService::DeviceId getDeviceId() const;

    /** Someone pulls the USB cable: the ports vanish, answers on their way
        are lost, and the pedal stays silent until destroyed. */
    void unplug();

private:
    void perform (const PedalCore::Actions& actions, int incarnation);
    void carryOut (const PedalCore::Action& action, int incarnation);
    void plugIn (const juce::String& name);
    void pullPlug();
    void received (const juce::MidiMessage& message, int incarnation);

    VirtualMidiService& service;
    SimClock& clock;

    // Everything below is under lock: the clock's thread drives the core,
    // any thread may read.
    juce::CriticalSection lock;
    PedalCore core;
    VirtualMidiService::DeviceId deviceId = 0;
    int incarnation = 0; // counts plug-ins and unplugs: answers meant for ports that are gone are not sent on new ones
    bool dead = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimulatedPedal)
};
} // namespace pedal
