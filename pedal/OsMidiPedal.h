#pragma once

#include "pedal/PedalHost.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <memory>

namespace pedal
{
/**
    A Rova38 on the operating system's MIDI service: a PedalCore behind a
    virtual input and output port of one name (juce::MidiInput and
    juce::MidiOutput::createNewDevice), in real time. Other programs, the
    updater among them, see it as they would see the pedal's USB-MIDI ports.

    Constructing it switches the pedal on; its ports appear a moment later on
    its clock's thread. A restart closes both ports and, after the pedal's
    reboot time, makes new ones under the application's name (unless its
    options keep the ports through the restart). Destroying it
    closes whatever ports it has and drops what it still had scheduled.

    Threads: construct, query and destroy it on one thread of the caller's.
    Incoming MIDI arrives on JUCE's MIDI input thread; answers, port changes
    and log lines happen on the clock's thread, the log also on the input
    thread. The port pointers are under PedalHost's lock; ports are made
    and destroyed only on the clock's thread (and in the destructor, after
    the clock has dropped this pedal's events), never while lock is held,
    because JUCE's input thread holds its own lock while it calls in here.
*/
class OsMidiPedal : public PedalHost
    , private juce::MidiInputCallback
{
public:
    OsMidiPedal (PedalOptions options, Log log, Events events = {});
    ~OsMidiPedal() override;

private:
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    void plugIn (const juce::String& name) override;
    void pullPlug() override;
    void sendLocked (const PedalCore::Bytes& message) override;

    // Under PedalHost's lock.
    std::unique_ptr<juce::MidiInput> input;
    std::unique_ptr<juce::MidiOutput> output;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OsMidiPedal)
};
} // namespace pedal
