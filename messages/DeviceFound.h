#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** A pedal answered; deviceName is the MIDI port it answered on, and
    pedalsAnswering how many port pairs answered the same search (more than
    one: more than one pedal of this MIDI id is connected). */
class DeviceFound : public BaseMessage
{
public:
    explicit DeviceFound (juce::String deviceName, int pedalsAnswering = 1);

    bool isEqual (const BaseMessage& other) const override;

    const juce::String deviceName;
    const int pedalsAnswering;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceFound)
};
} // namespace message
