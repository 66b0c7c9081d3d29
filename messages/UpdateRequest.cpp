/*
 * Takes no parameters for the run; the base receives just the type id.
 */
#include "messages/UpdateRequest.h"

namespace message
{
UpdateRequest::UpdateRequest()
    : BaseMessage (MessageType::UpdateRequest)
{
}
} // namespace message
