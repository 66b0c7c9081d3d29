#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** No pedal answered on any MIDI port pair. */
class DeviceNotFound : public BaseMessage
{
public:
    DeviceNotFound();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceNotFound)
};
} // namespace message
