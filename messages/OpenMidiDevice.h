#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** The downloader's worker asks its own endpoint to reopen the MIDI link on the message thread. */
class OpenMidiDevice : public BaseMessage
{
public:
    explicit OpenMidiDevice (juce::uint16 midiId);

    bool isEqual (const BaseMessage& other) const override;

    const juce::uint16 midiId;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OpenMidiDevice)
};
} // namespace message
