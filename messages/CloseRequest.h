#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** Ends the application: from the window's close button, or from the controller itself at the end of an automatic run. */
class CloseRequest : public BaseMessage
{
public:
    CloseRequest();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CloseRequest)
};
} // namespace message
