#include "messages/ProductInfoResponse.h"

namespace message
{
ProductInfoResponse::ProductInfoResponse (juce::String text)
    : BaseMessage (MessageType::ProductInfoResponse)
    , text (std::move (text))
{
}

bool ProductInfoResponse::isEqual (const BaseMessage& other) const
{
    if (other.type != type)
        return false;

    // Equal type ids mean the same class: every class has its own id.
    const auto& o = static_cast<const ProductInfoResponse&> (other);
    return o.text == text;
}
} // namespace message
