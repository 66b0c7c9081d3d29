#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** The 16-bit MIDI id that addresses the pedal in every SysEx header. */
class MidiIdResponse : public BaseMessage
{
public:
    explicit MidiIdResponse (juce::uint16 midiId);

    bool isEqual (const BaseMessage& other) const override;

    const juce::uint16 midiId;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiIdResponse)
};
} // namespace message
