#include "pedal/PedalEventJson.h"

namespace pedal
{
juce::DynamicObject::Ptr PedalEventJson::named (const char* name)
{
    juce::DynamicObject::Ptr event (new juce::DynamicObject());
    event->setProperty ("event", juce::String (name));
    return event;
}

juce::var PedalEventJson::describe (const PedalEventText::Before& before, const PedalReport& after, const PedalOptions& options, const PedalCore::Bytes& message)
{
    juce::DynamicObject::Ptr event;
    const auto attempt = static_cast<int> (after.attempts.size());

    if (after.identifyRequests > before.identify)
    {
        event = named ("identify");
        event->setProperty ("answered", options.answerIdentify);
        event->setProperty ("requests", after.identifyRequests);
    }
    else if (after.revisionRequests > before.revision)
    {
        event = named ("revision");
        event->setProperty ("answered", after.revisionReplies > before.replies);
        event->setProperty ("requests", after.revisionRequests);
    }
    else if (after.erases > before.erases)
    {
        event = named ("erase");
        event->setProperty ("eraseMs", options.eraseMs);
        event->setProperty ("attempt", attempt);
    }
    else if (after.restarts > before.restarts)
    {
        event = named ("finish");
        event->setProperty ("flashed", true);
        event->setProperty ("revision", static_cast<int> (after.revisionFlashed.value_or (0)));
        event->setProperty ("attempt", attempt);
    }
    else if (after.refusal != before.refusal && ! after.refusal.empty())
    {
        event = named ("finish-refused");
        event->setProperty ("reason", juce::String (after.refusal));
        event->setProperty ("attempt", attempt);
    }
    else if (after.dataMessages > before.data)
    {
        const auto unplugged = after.dataMessages == options.unplugAfterDataMessage;
        const char* fault = after.messagesLost > before.lost               ? "lost"
                            : after.checksumErrors > before.checksumErrors ? "damaged"
                            : after.sequenceErrors > before.sequenceErrors ? "out of order"
                                                                           : nullptr;

        // Every hundredth message shows the transfer's progress without a
        // line for each of the image's hundreds.
        if (! unplugged && fault == nullptr && after.dataMessages % 100 != 0)
            return {};

        event = named ("data");
        event->setProperty ("index", after.dataMessages);
        event->setProperty ("blocksAccepted", after.blocksAccepted);

        if (unplugged)
        {
            event->setProperty ("unplugged", true);
            event->setProperty ("replugAfterMs", options.replugAfterMs);
        }
        else if (fault != nullptr)
        {
            event->setProperty ("fault", juce::String (fault));
        }
    }
    else
    {
        event = named ("ignored");
        event->setProperty ("bytes", juce::String::toHexString (message.data(), static_cast<int> (std::min<size_t> (message.size(), 8)), 0));
    }

    event->setProperty ("received", static_cast<int> (after.received.size()));
    return event.get();
}

juce::var PedalEventJson::portsUp (const juce::String& name, const juce::String& input, const juce::String& output)
{
    auto event = named ("ports-up");
    event->setProperty ("name", name);
    event->setProperty ("input", input);
    event->setProperty ("output", output);
    return event.get();
}

juce::var PedalEventJson::usbPortsUp (const juce::String& name, const juce::String& hostPort, const juce::String& rawMidi)
{
    auto event = named ("ports-up");
    event->setProperty ("name", name);
    event->setProperty ("usb", true);
    event->setProperty ("hostPort", hostPort);
    event->setProperty ("rawMidi", rawMidi);
    return event.get();
}

juce::var PedalEventJson::portsGone()
{
    return named ("ports-gone").get();
}

juce::var PedalEventJson::portsFailed (const juce::String& why)
{
    auto event = named ("ports-failed");
    event->setProperty ("why", why);
    return event.get();
}

juce::var PedalEventJson::ended (const juce::String& reason, int exitCode)
{
    auto event = named ("ended");
    event->setProperty ("reason", reason);
    event->setProperty ("exitCode", exitCode);
    return event.get();
}

juce::String PedalEventJson::toLine (const juce::var& event, juce::int64 atMs)
{
    if (auto* object = event.getDynamicObject())
        object->setProperty ("atMs", atMs);

    return juce::JSON::toString (event, true);
}
} // namespace pedal
