/*
 * Stores the type id that tells messages apart; the default isEqual compares nothing else, which
 * suffices without a payload.
 */
#include "messages/BaseMessage.h"

namespace message
{
BaseMessage::BaseMessage (int typeId)
    : type (typeId)
{
}

BaseMessage::BaseMessage (MessageType typeId)
    : BaseMessage (static_cast<int> (typeId))
{
}

BaseMessage::~BaseMessage() = default;

bool BaseMessage::isEqual (const BaseMessage& other) const
{
    return other.type == type;
}
} // namespace message
