#pragma once

#include "midi/MidiPortService.h"

namespace testsupport
{
/** A port service whose input or output ports of one name cannot be
    opened, as a port that another program holds (Windows refuses it with
    MMSYSERR_ALLOCATED); everything else goes to the wrapped service. */
class FailingPorts : public midi::MidiPortService
{
public:
    FailingPorts (midi::MidiPortService& s, juce::String name, bool failInput)
        : inner (s)
        , failing (std::move (name))
        , input (failInput) {}

    juce::Array<juce::MidiDeviceInfo> getInputDevices() override { return inner.getInputDevices(); }
    juce::Array<juce::MidiDeviceInfo> getOutputDevices() override { return inner.getOutputDevices(); }
    juce::String getDeviceOf (const juce::MidiDeviceInfo& port) const override { return inner.getDeviceOf (port); }
    juce::String getServiceProblem() const override { return inner.getServiceProblem(); }
    juce::String getPlaceOf (const juce::MidiDeviceInfo& port) const override { return inner.getPlaceOf (port); }

    std::unique_ptr<midi::MidiInputPort> openInput (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        if (input && nameOf (inner.getInputDevices(), identifier) == failing)
            return nullptr;
        return inner.openInput (identifier, callback);
    }

    std::unique_ptr<midi::MidiOutputPort> openOutput (const juce::String& identifier) override
    {
        if (! input && nameOf (inner.getOutputDevices(), identifier) == failing)
            return nullptr;
        return inner.openOutput (identifier);
    }

private:
    static juce::String nameOf (const juce::Array<juce::MidiDeviceInfo>& list, const juce::String& identifier)
    {
        for (const auto& d : list)
            if (d.identifier == identifier)
                return d.name;
        return {};
    }

    midi::MidiPortService& inner;
    juce::String failing;
    bool input;
};
} // namespace testsupport
