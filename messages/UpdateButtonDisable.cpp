/*
 * Has its own type id rather than sharing one message with a flag.
 */
#include "messages/UpdateButtonDisable.h"

namespace message
{
UpdateButtonDisable::UpdateButtonDisable()
    : BaseMessage (MessageType::UpdateButtonDisable)
{
}
} // namespace message
