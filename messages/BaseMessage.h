#pragma once

#include "messages/MessageType.h"

#include <juce_events/juce_events.h>

namespace message
{
/**
    A message between the endpoints of the updater.

    Created with new by the sender and handed to an endpoint's post(); from then
    on JUCE's reference count owns it and deletes it after its last delivery.
    Any thread may create and post one; it is delivered on the message thread.
*/
class BaseMessage : public juce::Message
{
public:
    /** Takes the type id only; the subclasses pass their own fixed id. Other
        ids (8, 9, 18, anything out of range) make messages that every
        endpoint ignores. */
    explicit BaseMessage (int typeId);
    explicit BaseMessage (MessageType typeId);
    ~BaseMessage() override;

    /** True when other has the same type id and, for classes with a payload,
        the same payload. */
    virtual bool isEqual (const BaseMessage& other) const;

    const int type;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BaseMessage)
};
} // namespace message
