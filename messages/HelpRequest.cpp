/*
 * Carries nothing but its type id, so the inherited isEqual is enough.
 */
#include "messages/HelpRequest.h"

namespace message
{
HelpRequest::HelpRequest()
    : BaseMessage (MessageType::HelpRequest)
{
}
} // namespace message
