#pragma once

#include "midi/MidiPortService.h"

namespace midi
{
/**
    The operating system's MIDI ports through juce::MidiInput and
    juce::MidiOutput, passed on unchanged: the port service of the shipped
    updater. Incoming MIDI arrives on JUCE's MIDI input thread.

    Threads: any thread (JUCE's device functions are thread-safe).
*/
class JuceMidiPortService : public MidiPortService
{
public:
    JuceMidiPortService() = default;
    ~JuceMidiPortService() override = default;

    juce::Array<juce::MidiDeviceInfo> getInputDevices() override;
    juce::Array<juce::MidiDeviceInfo> getOutputDevices() override;
    std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier, juce::MidiInputCallback* callback) override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JuceMidiPortService)
};
} // namespace midi
