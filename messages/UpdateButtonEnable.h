#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** Enables the panel's update button. */
class UpdateButtonEnable : public BaseMessage
{
public:
    UpdateButtonEnable();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateButtonEnable)
};
} // namespace message
