#include "messages/CloseRequest.h"

namespace message
{
CloseRequest::CloseRequest()
    : BaseMessage (MessageType::CloseRequest)
{
}
} // namespace message
