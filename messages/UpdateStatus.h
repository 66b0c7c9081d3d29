#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** Where the run stands: success, failure, erasing, updating, restarting (the
    image is sent, the pedal restarts into it) or reconnected (the restarted
    pedal answered again). A failure carries its reason. */
class UpdateStatus : public BaseMessage
{
public:
    enum Status
    {
        success = 0,
        failure = 1,
        erasing = 2,
        updating = 3,
        restarting = 4,
        reconnected = 5
    };

    /** What made a run fail, as far as the downloader can tell. */
    enum Reason
    {
        unspecified = 0,
        imageIncomplete = 1, ///< the image did not arrive whole and in order; nothing was sent
        linkLost = 2, ///< the pedal's ports went away while the image was being sent
        notBack = 3, ///< the pedal did not answer again after its restart
        revisionUnreadable = 4, ///< no readable revision came back
        revisionDiffers = 5, ///< the revision read back stayed another than the image's
        morePedalsAfterRestart = 6, ///< after the restart more than one pedal answered that could be the flashed one
        pedalChanged = 7 ///< the pair open when the update was asked for was no longer open when it began; nothing was sent
    };

    explicit UpdateStatus (int status, int reason = unspecified);

    bool isEqual (const BaseMessage& other) const override;

    const int status;
    const int reason; ///< a Reason, for a failure

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateStatus)
};
} // namespace message
