#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** The help button was pressed; the model answers with the help text. */
class HelpRequest : public BaseMessage
{
public:
    HelpRequest();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpRequest)
};
} // namespace message
