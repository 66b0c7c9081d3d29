#include "messages/OpenMidiDevice.h"

namespace message
{
OpenMidiDevice::OpenMidiDevice (juce::uint16 midiId)
    : BaseMessage (MessageType::OpenMidiDevice)
    , midiId (midiId)
{
}

bool OpenMidiDevice::isEqual (const BaseMessage& other) const
{
    if (other.type != type)
        return false;

    // Equal type ids mean the same class: every class has its own id.
    const auto& o = static_cast<const OpenMidiDevice&> (other);
    return o.midiId == midiId;
}
} // namespace message
