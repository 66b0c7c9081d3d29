#pragma once

#include "pedal/PedalOptions.h"

namespace testsupport
{
/** Pedals with one fault each, as the downloader and whole-system tests use them. */
struct PedalFaults
{
    static pedal::PedalOptions neverBack()
    {
        pedal::PedalOptions o;
        o.comesBackAfterRestart = false;
        return o;
    }

    /** Back on the first reopen attempt, then deaf to revision requests. */
    static pedal::PedalOptions silentAfterRestart()
    {
        pedal::PedalOptions o;
        o.answerRevisionFromRequest = 1000;
        o.restartMs = 1100;
        return o;
    }

    static pedal::PedalOptions wrongRevision()
    {
        pedal::PedalOptions o;
        o.revisionAfterFlash = 0x10023000;
        return o;
    }

    static pedal::PedalOptions lostPackage (int k)
    {
        pedal::PedalOptions o;
        o.dropDataMessage = k;
        return o;
    }
};
} // namespace testsupport
