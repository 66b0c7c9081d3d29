#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** No pedal answered on any MIDI port pair; where the search could ask no
    pedal at all, what stood in its way. */
class DeviceNotFound : public BaseMessage
{
public:
    /** What kept the search from asking a pedal. */
    enum Problem
    {
        none = 0, ///< every pair was asked; none answered
        noMidiService = 1, ///< the machine's MIDI service cannot be used; detail says why
        portNotOpened = 2 ///< a port of the pedal's name was listed and could not be opened
    };

    explicit DeviceNotFound (int problem = none, const juce::String& detail = {});

    bool isEqual (const BaseMessage& other) const override;

    const int problem;
    const juce::String detail; ///< for noMidiService: the cause and the usual fix

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceNotFound)
};
} // namespace message
