/*
 * Holds no package index: the request consists of its type id alone.
 */
#include "messages/NextPackageRequest.h"

namespace message
{
NextPackageRequest::NextPackageRequest()
    : BaseMessage (MessageType::NextPackageRequest)
{
}
} // namespace message
