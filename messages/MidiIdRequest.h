#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** Asks the model for the pedal's MIDI id as the image carries it. */
class MidiIdRequest : public BaseMessage
{
public:
    MidiIdRequest();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiIdRequest)
};
} // namespace message
