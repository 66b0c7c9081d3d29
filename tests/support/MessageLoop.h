#pragma once

#include <functional>
#include <juce_events/juce_events.h>

namespace testsupport
{
/** Runs the message loop until condition() holds or timeoutMs has passed;
    returns whether the condition held. Call on the message thread. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

/** Delivers every message queued before this call (and whatever those post
    in turn before the marker comes round). Call on the message thread. */
void pumpPending (int timeoutMs = 5000);
} // namespace testsupport
