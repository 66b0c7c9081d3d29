#include "messages/ProgressUpdate.h"

namespace message
{
ProgressUpdate::ProgressUpdate (double progress)
    : BaseMessage (MessageType::ProgressUpdate)
    , progress (progress)
{
}

bool ProgressUpdate::isEqual (const BaseMessage& other) const
{
    if (other.type != type)
        return false;

    // Equal type ids mean the same class: every class has its own id.
    const auto& o = static_cast<const ProgressUpdate&> (other);
    return o.progress == progress;
}
} // namespace message
