#pragma once

#include "midi/MidiIf.h"

#include <functional>
#include <juce_audio_devices/juce_audio_devices.h>
#include <vector>

namespace midi
{
/**
    Which input goes with which output: only ports of one device, and of one
    name, make a pair, one input with one output, in the order they are
    listed. Ten pedals of one name are ten pairs, never a hundred: an answer
    that comes in on a pedal's input then counts for the output that reaches
    the same pedal.

    Pure function without state: any thread may call it.
*/
class PortPairing
{
public:
    PortPairing() = delete;

    using DeviceOf = std::function<juce::String (const juce::MidiDeviceInfo&)>;

    /** The pairs, in the order of the inputs. An input or output left
        without a partner of its device and name is in no pair. */
    static std::vector<PortPair> pairByDevice (const juce::Array<juce::MidiDeviceInfo>& inputs,
                                               const juce::Array<juce::MidiDeviceInfo>& outputs,
                                               const DeviceOf& deviceOf);
};
} // namespace midi
