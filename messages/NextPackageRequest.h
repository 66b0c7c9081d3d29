#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** Asks the model for the next package of the image. */
class NextPackageRequest : public BaseMessage
{
public:
    NextPackageRequest();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NextPackageRequest)
};
} // namespace message
