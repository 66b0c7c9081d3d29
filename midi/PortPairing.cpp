#include "midi/PortPairing.h"

namespace midi
{
std::vector<PortPair> PortPairing::pairByDevice (const juce::Array<juce::MidiDeviceInfo>& inputs,
                                                 const juce::Array<juce::MidiDeviceInfo>& outputs,
                                                 const DeviceOf& deviceOf)
{
    std::vector<PortPair> pairs;
    std::vector<bool> taken (static_cast<size_t> (outputs.size()), false);

    for (const auto& in : inputs)
    {
        const auto device = deviceOf (in);

        for (int k = 0; k < outputs.size(); ++k)
        {
            const auto& out = outputs.getReference (k);

            if (taken[static_cast<size_t> (k)] || out.name != in.name || deviceOf (out) != device)
                continue;

            taken[static_cast<size_t> (k)] = true;
            pairs.push_back ({ in, out });
            break;
        }
    }

    return pairs;
}
} // namespace midi
