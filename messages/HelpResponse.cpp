#include "messages/HelpResponse.h"

namespace message
{
HelpResponse::HelpResponse (juce::String text)
    : BaseMessage (MessageType::HelpResponse)
    , text (std::move (text))
{
}

bool HelpResponse::isEqual (const BaseMessage& other) const
{
    if (other.type != type)
        return false;

    // Equal type ids mean the same class: every class has its own id.
    const auto& o = static_cast<const HelpResponse&> (other);
    return o.text == text;
}
} // namespace message
