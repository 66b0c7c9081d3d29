#include "pedal/PedalEventText.h"

namespace pedal
{
PedalEventText::Before::Before (const PedalReport& r)
    : identify (r.identifyRequests)
    , revision (r.revisionRequests)
    , replies (r.revisionReplies)
    , erases (r.erases)
    , data (r.dataMessages)
    , accepted (r.blocksAccepted)
    , sequenceErrors (r.sequenceErrors)
    , checksumErrors (r.checksumErrors)
    , lost (r.messagesLost)
    , restarts (r.restarts)
    , refusal (r.refusal)
{
}

juce::String PedalEventText::describe (const Before& before, const PedalReport& after, const PedalOptions& options, const PedalCore::Bytes& message)
{
    if (after.identifyRequests > before.identify)
        return options.answerIdentify ? "identify request, answered" : "identify request, not answered";

    if (after.revisionRequests > before.revision)
        return after.revisionReplies > before.replies ? "revision request, answered" : "revision request, not answered";

    if (after.erases > before.erases)
        return "erase, erasing for " + juce::String (options.eraseMs) + " ms";

    if (after.restarts > before.restarts)
        return "finish, flashed revision " + juce::String (after.revisionFlashed.value_or (0)) + "; restarting";

    if (after.refusal != before.refusal && ! after.refusal.empty())
        return "finish refused: " + juce::String (after.refusal);

    if (after.dataMessages > before.data)
    {
        const auto index = juce::String (after.dataMessages);

        if (after.dataMessages == options.unplugAfterDataMessage)
            return "data message " + index
                   + (options.replugAfterMs > 0 ? "; unplugged, plugged in again " + juce::String (options.replugAfterMs) + " ms later"
                                                : juce::String ("; unplugged for good"));

        if (after.messagesLost > before.lost)
            return "data message " + index + " lost";

        if (after.checksumErrors > before.checksumErrors)
            return "data message " + index + " damaged";

        if (after.sequenceErrors > before.sequenceErrors)
            return "data message " + index + " out of order";

        // One line per hundred keeps the log readable over a whole image.
        return after.dataMessages % 100 == 0 ? "data message " + index + ", " + juce::String (after.blocksAccepted) + " blocks accepted" : juce::String();
    }

    return "message ignored: " + juce::String::toHexString (message.data(), static_cast<int> (std::min<size_t> (message.size(), 8)))
           + (message.size() > 8 ? " ..." : "");
}
} // namespace pedal
