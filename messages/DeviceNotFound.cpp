#include "messages/DeviceNotFound.h"

namespace message
{
DeviceNotFound::DeviceNotFound (int problemToReport, const juce::String& detailToReport)
    : BaseMessage (MessageType::DeviceNotFound)
    , problem (problemToReport)
    , detail (detailToReport)
{
}

bool DeviceNotFound::isEqual (const BaseMessage& other) const
{
    if (other.type != type)
        return false;

    // Equal type ids mean the same class: every class has its own id.
    const auto& o = static_cast<const DeviceNotFound&> (other);
    return o.problem == problem && o.detail == detail;
}
} // namespace message
