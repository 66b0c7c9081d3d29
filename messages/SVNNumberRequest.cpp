/*
 * Names no source for the number; only the type id is set.
 */
#include "messages/SVNNumberRequest.h"

namespace message
{
SVNNumberRequest::SVNNumberRequest()
    : BaseMessage (MessageType::SVNNumberRequest)
{
}
} // namespace message
