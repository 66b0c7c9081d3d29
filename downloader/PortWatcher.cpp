#include "downloader/PortWatcher.h"

namespace downloader
{
PortWatcher::PortWatcher (midi::MidiIf& linkToUse, std::function<void()> onPortsChanged)
    : link (linkToUse)
    , portsChanged (std::move (onPortsChanged))
{
}

PortWatcher::~PortWatcher() = default;

void PortWatcher::start()
{
    link.getPortLists (seenInputs, seenOutputs);
    watching = true;
}

void PortWatcher::stop()
{
    watching = false;
}

void PortWatcher::check()
{
    if (! watching || searching)
        return;

    juce::Array<juce::MidiDeviceInfo> inputs, outputs;
    link.getPortLists (inputs, outputs);

    if (inputs == seenInputs && outputs == seenOutputs)
        return;

    seenInputs.swapWith (inputs);
    seenOutputs.swapWith (outputs);

    const juce::ScopedValueSetter<bool> duringSearch (searching, true);

    if (portsChanged)
        portsChanged();
}
} // namespace downloader
