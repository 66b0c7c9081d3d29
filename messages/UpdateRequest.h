#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** Starts an update run (update button, or the controller in auto-update mode). */
class UpdateRequest : public BaseMessage
{
public:
    UpdateRequest();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateRequest)
};
} // namespace message
