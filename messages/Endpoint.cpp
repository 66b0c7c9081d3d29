#include "messages/Endpoint.h"

namespace message
{
Endpoint::Endpoint()
{
    // Each post takes a weak reference to this listener, and JUCE makes the
    // shared part of those references on the first one without a lock. Made
    // here, before any thread can post, two threads posting their first
    // messages at once only read it.
    const juce::WeakReference<juce::MessageListener> first (this);
}

void Endpoint::handleMessage (const juce::Message& message)
{
    receiveMessage (static_cast<const BaseMessage&> (message));
}

void Endpoint::post (juce::Message* message) const
{
    postMessage (message);
}

void Endpoint::forward (const BaseMessage& message) const
{
    // Every message was created non-const with new and is owned through its
    // reference count: posting it again takes one more reference and points
    // it at the new recipient, which is exactly what passing it on means.
    post (const_cast<BaseMessage*> (&message));
}
} // namespace message
