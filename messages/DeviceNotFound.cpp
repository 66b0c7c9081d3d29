/*
 * Passes its fixed type id to the base; there is no payload to compare.
 */
#include "messages/DeviceNotFound.h"

namespace message
{
DeviceNotFound::DeviceNotFound()
    : BaseMessage (MessageType::DeviceNotFound)
{
}
} // namespace message
