#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** Asks the model for the product line shown in the main window. */
class ProductInfoRequest : public BaseMessage
{
public:
    ProductInfoRequest();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductInfoRequest)
};
} // namespace message
