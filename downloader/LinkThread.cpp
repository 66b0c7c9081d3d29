#include "downloader/LinkThread.h"

#include "protocol/Schedule.h"

namespace downloader
{
LinkThread::LinkThread (PortWatcher& watcherToDrive, std::function<void()> searchToMake, std::function<void()> retryToMake)
    : juce::Thread ("Downloader link")
    , watcher (watcherToDrive)
    , search (std::move (searchToMake))
    , retry (std::move (retryToMake))
{
}

LinkThread::~LinkThread()
{
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
}

void LinkThread::ask (bool searchToo)
{
    (searchToo ? searchWanted : retryWanted) = true;
    notify();
}

void LinkThread::watchPorts (bool shouldWatch)
{
    watchWanted = shouldWatch;
    notify();
}

bool LinkThread::checkPortsNow (int timeoutMs)
{
    checkDone.reset();
    checkWanted = true;
    notify();
    return checkDone.wait (timeoutMs);
}

bool LinkThread::isBusy() const
{
    return busy || searchWanted || retryWanted || checkWanted || watchWanted != watcher.isWatching();
}

void LinkThread::run()
{
    while (! threadShouldExit())
    {
        busy = true;

        if (const bool watch = watchWanted; watch != watcher.isWatching())
        {
            if (watch)
                watcher.start();
            else
                watcher.stop();
        }
        else if (searchWanted.exchange (false))
        {
            search();
        }
        else if (retryWanted.exchange (false))
        {
            retry();
        }
        else if (checkWanted.exchange (false))
        {
            // A change found here searches at once, on this thread.
            watcher.check();
            checkDone.signal();
        }
        else
        {
            busy = false;

            // A request set before this is remembered by the event. While
            // the ports are watched, a second without one is the time to
            // look at the lists again.
            if (! wait (watcher.isWatching() ? protocol::Schedule::portCheckIntervalMs : -1) && watcher.isWatching())
                checkWanted = true;
        }
    }

    busy = false;
}
} // namespace downloader
