#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** Ends the application: from the window's close button, from a signal or the
    console's close, or from the controller itself at the end of an automatic
    run. The origin only tells an automatic run's record why it ended. */
class CloseRequest : public BaseMessage
{
public:
    enum Origin
    {
        byUser = 0, ///< the window's close button, or the system's quit
        bySignal = 1, ///< SIGINT, SIGTERM, SIGHUP or the console's Ctrl-C and close
        byOutcome = 2 ///< the controller, once an automatic run has its outcome
    };

    explicit CloseRequest (int origin = byUser);

    bool isEqual (const BaseMessage& other) const override;

    const int origin;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CloseRequest)
};
} // namespace message
