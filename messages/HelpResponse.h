#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** The help text, on its way from the model to the main window. */
class HelpResponse : public BaseMessage
{
public:
    explicit HelpResponse (juce::String text);

    bool isEqual (const BaseMessage& other) const override;

    const juce::String text;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpResponse)
};
} // namespace message
