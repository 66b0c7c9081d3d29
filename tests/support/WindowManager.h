#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{
/** Why the windows of this process have no window manager to frame them and
    pass on close requests, or an empty string when one runs. Window tests ask
    before they wait for a frame, and while they wait: without a window manager
    no frame ever comes, and the wait would only run into its time limit.
    Call on the message thread. */
juce::String missingWindowManager();
} // namespace testsupport
