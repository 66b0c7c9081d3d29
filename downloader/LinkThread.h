#pragma once

#include "downloader/PortWatcher.h"

#include <atomic>
#include <functional>
#include <juce_core/juce_core.h>

namespace downloader
{
/**
    Runs the searches and revision retries asked for outside a run, one at a
    time, in the order search, retry; a search asked for while one is
    waiting is made once. It also starts, stops and drives the port watcher,
    whose checks and the searches they set off run here too: outside a run
    this is the one thread that uses the MIDI link (the downloader's worker
    uses it during a run, and never while this one is busy).

    Threads: ask, watchPorts, checkPortsNow, isBusy and isWatchWanted on any
    thread (the message thread, the worker); search, retry and the watcher
    run on this thread. The requests are atomics; checkDone is JUCE's event.
*/
class LinkThread : public juce::Thread
{
public:
    /** search and retry are the downloader's, called on this thread; the
        watcher must outlive this thread's run. */
    LinkThread (PortWatcher& watcher, std::function<void()> search, std::function<void()> retry);

    // Only destroyed once it has left (Downloader::stopWorker): never
    // killed, since a thread cancelled inside a driver call can leave the
    // driver's lock taken.
    ~LinkThread() override;

    void ask (bool search);

    /** Starts or stops the port watcher; it starts before a search asked for
        after this, with the lists as they were before that search. */
    void watchPorts (bool shouldWatch);

    bool isWatchWanted() const { return watchWanted; }

    /** One check of the port lists now, as each second brings one; true once
        it has been made (false if the thread did not make it in time). */
    bool checkPortsNow (int timeoutMs);

    /** Whether a request is waiting or being served. A request is taken only
        once busy is up, so a caller never misses one in between. */
    bool isBusy() const;

private:
    void run() override;

    PortWatcher& watcher;
    const std::function<void()> search;
    const std::function<void()> retry;
    std::atomic<bool> busy { false };
    std::atomic<bool> searchWanted { false };
    std::atomic<bool> retryWanted { false };
    std::atomic<bool> watchWanted { false };
    std::atomic<bool> checkWanted { false };
    juce::WaitableEvent checkDone;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinkThread)
};
} // namespace downloader
