#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** Disables the panel's update button. */
class UpdateButtonDisable : public BaseMessage
{
public:
    UpdateButtonDisable();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateButtonDisable)
};
} // namespace message
