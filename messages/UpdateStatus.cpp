#include "messages/UpdateStatus.h"

namespace message
{
UpdateStatus::UpdateStatus (int status)
    : BaseMessage (MessageType::UpdateStatus)
    , status (status)
{
}

bool UpdateStatus::isEqual (const BaseMessage& other) const
{
    if (other.type != type)
        return false;

    // Equal type ids mean the same class: every class has its own id.
    const auto& o = static_cast<const UpdateStatus&> (other);
    return o.status == status;
}
} // namespace message
