#include "messages/UpdateStatus.h"

namespace message
{
UpdateStatus::UpdateStatus (int statusToReport, int reasonToReport)
    : BaseMessage (MessageType::UpdateStatus)
    , status (statusToReport)
    , reason (reasonToReport)
{
}

bool UpdateStatus::isEqual (const BaseMessage& other) const
{
    if (other.type != type)
        return false;

    // Equal type ids mean the same class: every class has its own id.
    const auto& o = static_cast<const UpdateStatus&> (other);
    return o.status == status && o.reason == reason;
}
} // namespace message
