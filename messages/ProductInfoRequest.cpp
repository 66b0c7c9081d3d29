/*
 * Sets the type id only, so any two of these compare equal.
 */
#include "messages/ProductInfoRequest.h"

namespace message
{
ProductInfoRequest::ProductInfoRequest()
    : BaseMessage (MessageType::ProductInfoRequest)
{
}
} // namespace message
