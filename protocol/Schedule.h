#pragma once

namespace protocol
{
/**
    The updater's timing towards the pedal, in one place: the downloader and
    the MIDI link pace themselves by it, the tests name their wait positions
    from it, and the build writes it out (rova_product_schedule) for the
    system tests, which judge a run's pace against it.

    The pedal's boot loader sets most of it: it needs about 20 s to erase
    and answers the erase poll only once done, it takes one image message at
    a time with no acknowledgement the updater waits for, and after the last
    one it restarts, which takes seconds before its ports come back.

    Constants only; any thread.
*/
class Schedule
{
public:
    Schedule() = delete;

    /** The erase is polled this often, at most erasePollCount times: the
        erase wait is 20 s in all. */
    static constexpr int erasePollMs = 500;
    static constexpr int erasePollCount = 40;
    static constexpr int eraseWaitMs = erasePollMs * erasePollCount;

    /** The gap after each image message after the erase; --autoupdate
        sends faster, as the stations' cables allow. */
    static constexpr int packageGapMs = 125;
    static constexpr int autoUpdatePackageGapMs = 100;

    /** After the last message the pedal restarts: the link is reopened
        this many times, this long apart. */
    static constexpr int reconnectAttempts = 30;
    static constexpr int reconnectWaitMs = 1000;

    /** The revision is asked for this many times, this long apart, until
        the pedal answers it. */
    static constexpr int revisionAttempts = 5;
    static constexpr int revisionWaitMs = 1000;

    /** How many reply polls (of replyPollMs each) a request other than
        identify waits for its answer. */
    static constexpr int replyPolls = 20;

    /** How long the pairs' pedals have to answer the identify request. */
    static constexpr int identifyWaitMs = 300;
    /** How long all pairs together get in the late round, when no pair
        answered in identifyWaitMs: a pedal may take up to a second. */
    static constexpr int lateIdentifyWaitMs = 1200;
    /** The period of the link's polls for a reply, identify answers
        included. */
    static constexpr int replyPollMs = 10;

    /** How often the port lists are compared for a pedal plugged in while
        the window waits. */
    static constexpr int portCheckIntervalMs = 1000;
};
} // namespace protocol
