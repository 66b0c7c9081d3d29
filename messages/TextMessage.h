#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** A status text; the panel shows it after "Status: ". */
class TextMessage : public BaseMessage
{
public:
    explicit TextMessage (juce::String text);

    bool isEqual (const BaseMessage& other) const override;

    const juce::String text;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextMessage)
};
} // namespace message
