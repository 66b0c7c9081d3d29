#include "messages/MidiIdResponse.h"

namespace message
{
MidiIdResponse::MidiIdResponse (juce::uint16 midiId)
    : BaseMessage (MessageType::MidiIdResponse)
    , midiId (midiId)
{
}

bool MidiIdResponse::isEqual (const BaseMessage& other) const
{
    if (other.type != type)
        return false;

    // Equal type ids mean the same class: every class has its own id.
    const auto& o = static_cast<const MidiIdResponse&> (other);
    return o.midiId == midiId;
}
} // namespace message
