#pragma once

namespace midi
{
/**
    Waiting by sleeping, made replaceable: the link's 300 ms identify wait and
    its 10 ms reply polls (and any other fixed-period wait) go through one of
    these, so that tests can run them on a simulated clock.

    Threads: whichever thread waits calls sleep; implementations must allow
    several threads to sleep at once.
*/
class Sleeper
{
public:
    virtual ~Sleeper() = default;

    /** Blocks the calling thread for ms milliseconds (0 or less: returns). */
    virtual void sleep (int ms) = 0;
};
} // namespace midi
