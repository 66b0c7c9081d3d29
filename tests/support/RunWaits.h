#pragma once

#include "protocol/Schedule.h"

#include <cstddef>

namespace testsupport
{
/**
    Where the worker's paced waits stand in a whole run of the shipped image,
    as RecordingPacing lists them: the erase polls, then the gap after each
    package that follows the erase, then the restart's waits (the first
    reconnect wait, one per reopen attempt, then the revision checks).
    Positions only: the tests that pin the schedule's values write them out.
*/
class RunWaits
{
public:
    RunWaits() = delete;

    /** The shipped image: the erase, 538 data messages, the finish. */
    static constexpr int packagesAfterErase = 539;

    static constexpr int erasePolls = protocol::Schedule::erasePollCount;
    /** The first package gap, right after the erase polls. */
    static constexpr int firstGap = erasePolls;
    /** The first of the restart's waits, after the last package's gap. */
    static constexpr int firstReconnect = erasePolls + packagesAfterErase;

    static constexpr std::size_t at (int position) { return static_cast<std::size_t> (position); }
};
} // namespace testsupport
