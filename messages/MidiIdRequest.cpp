/*
 * Hands the base its type id, which is the whole request.
 */
#include "messages/MidiIdRequest.h"

namespace message
{
MidiIdRequest::MidiIdRequest()
    : BaseMessage (MessageType::MidiIdRequest)
{
}
} // namespace message
