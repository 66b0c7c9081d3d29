#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/**
    What every endpoint of the updater shares: others post messages to it from
    any thread, and it receives them one at a time on the message thread.

    post() and forward() may be called from any thread. receiveMessage() runs
    on the message thread only, so state that only it touches needs no lock.
*/
class Endpoint : public juce::MessageListener
{
public:
    Endpoint();
    ~Endpoint() override = default;

    /** Only BaseMessage objects are ever posted to an endpoint. */
    void handleMessage (const juce::Message& message) final;

    /** Queues a message created with new for this endpoint. The message system
        owns it from here on; after a quit request it is deleted unseen. */
    void post (juce::Message* message) const;

    /** Queues the very message that is being handled for this endpoint as
        well, so that it is delivered once more, here. */
    void forward (const BaseMessage& message) const;

    virtual void receiveMessage (const BaseMessage& message) = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Endpoint)
};
} // namespace message
