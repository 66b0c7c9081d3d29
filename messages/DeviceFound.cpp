#include "messages/DeviceFound.h"

namespace message
{
DeviceFound::DeviceFound (juce::String deviceName, int pedalsAnswering)
    : BaseMessage (MessageType::DeviceFound)
    , deviceName (std::move (deviceName))
    , pedalsAnswering (pedalsAnswering)
{
}

bool DeviceFound::isEqual (const BaseMessage& other) const
{
    if (other.type != type)
        return false;

    // Equal type ids mean the same class: every class has its own id.
    const auto& o = static_cast<const DeviceFound&> (other);
    return o.deviceName == deviceName && o.pedalsAnswering == pedalsAnswering;
}
} // namespace message
