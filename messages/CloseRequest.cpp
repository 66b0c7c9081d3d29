#include "messages/CloseRequest.h"

namespace message
{
CloseRequest::CloseRequest (int originOfRequest)
    : BaseMessage (MessageType::CloseRequest)
    , origin (originOfRequest)
{
}

bool CloseRequest::isEqual (const BaseMessage& other) const
{
    if (other.type != type)
        return false;

    // Equal type ids mean the same class: every class has its own id.
    const auto& o = static_cast<const CloseRequest&> (other);
    return o.origin == origin;
}
} // namespace message
