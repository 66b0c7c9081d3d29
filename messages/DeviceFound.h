#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** A pedal answered; deviceName is the MIDI port it answered on. */
class DeviceFound : public BaseMessage
{
public:
    explicit DeviceFound (juce::String deviceName);

    bool isEqual (const BaseMessage& other) const override;

    const juce::String deviceName;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceFound)
};
} // namespace message
