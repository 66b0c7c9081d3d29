#include "messages/TextMessage.h"

namespace message
{
TextMessage::TextMessage (juce::String text)
    : BaseMessage (MessageType::TextMessage)
    , text (std::move (text))
{
}

bool TextMessage::isEqual (const BaseMessage& other) const
{
    if (other.type != type)
        return false;

    // Equal type ids mean the same class: every class has its own id.
    const auto& o = static_cast<const TextMessage&> (other);
    return o.text == text;
}
} // namespace message
