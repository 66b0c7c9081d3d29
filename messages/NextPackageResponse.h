#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** One package of the image, or, once the image is used up, packageIndex >= packageCount and an empty package. */
class NextPackageResponse : public BaseMessage
{
public:
    NextPackageResponse (juce::uint32 packageIndex, juce::uint32 packageCount, const juce::Array<juce::uint8>& package);

    bool isEqual (const BaseMessage& other) const override;

    const juce::uint32 packageIndex;
    const juce::uint32 packageCount;
    const juce::Array<juce::uint8> package;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NextPackageResponse)
};
} // namespace message
