#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** The product line: which pedal and which firmware version this updater writes. */
class ProductInfoResponse : public BaseMessage
{
public:
    explicit ProductInfoResponse (juce::String text);

    bool isEqual (const BaseMessage& other) const override;

    const juce::String text;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductInfoResponse)
};
} // namespace message
