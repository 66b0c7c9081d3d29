/*
 * The type id alone carries the meaning; no state is stored.
 */
#include "messages/UpdateButtonEnable.h"

namespace message
{
UpdateButtonEnable::UpdateButtonEnable()
    : BaseMessage (MessageType::UpdateButtonEnable)
{
}
} // namespace message
