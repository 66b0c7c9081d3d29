#pragma once

#include "downloader/Pacing.h"
#include "downloader/PortWatcher.h"
#include "messages/DeviceNotFound.h"
#include "messages/DownloaderInterface.h"
#include "messages/UpdateStatus.h"
#include "midi/MidiIf.h"

#include <atomic>
#include <memory>

namespace downloader
{
class LinkThread;

/**
    Carries out an update run: collects the image from the model, sends it to
    the pedal on its worker thread, waits for the pedal to restart and reads
    back its firmware revision. Whether the run succeeded is the controller's
    decision; this only reports progress, erasing / updating / restarting /
    reconnected, a failure with its reason, and the revision it read.

    The message thread never waits for MIDI here: it only hands work on.
    Everything that waits for the pedal runs on one of two threads of the
    downloader, and never on both at once:
    - the link thread "Downloader link" (LinkThread), from the first search
      until the destructor: the start-up search and every search the port
      watcher asks for, and the revision retries the controller asks for
      once a run has ended, with the 1 s pauses between them. It is a thread of its own
      rather than the worker because it lives across runs: a search comes
      before any run and a retry after it, and the worker's life is exactly
      one run (isThreadRunning() tells whether a run is being sent);
    - the worker thread "Downloader": run(), one update run at a time,
      including the reconnect's 30 searches and the revision checks.
    A run waits until the link thread has nothing asked of it before it
    sends anything, and nothing is asked of the link thread during a run
    (the port watcher stops at the UpdateRequest, retries follow the run's
    outcome), so the link is only ever used by one of them. A revision retry is only asked
    for once the run's last read has been answered, when the worker no
    longer touches the link.

    Threads:
    - message thread: the constructor, the destructor, receiveMessage()
      (which asks for searches, collects packages, asks for revision
      retries and starts and stops the port watcher) and checkPorts();
    - link thread: searchForPedal(), retryRevision() and the port watcher
      (its lists read once a second while it watches, its searches);
    - worker thread: run().
    Every wait of the two threads ends early once the destructor asks them
    to exit. The members shared between the threads are atomics; the
    package queue is guarded by queueLock, the pair last reported found by
    announcedLock, neither held together with another lock.
*/
class Downloader : public DownloaderInterface
    , public juce::Thread
{
public:
    enum State
    {
        SendFirst = 0,
        WaitErase = 1,
        SendPackages = 2,
        Reconnect = 3,
        VerifyRevision = 4,
        Stopped = 7
    };

    /** link is not owned and must outlive the downloader. Without a pacing
        object the downloader waits on the real clock. */
    Downloader (controller::ControllerIF* controller,
                midi::MidiIf* link,
                bool autoUpdate,
                Pacing* pacing = nullptr);

    /** Asks both threads to exit and waits for them; call stopWorker() first
        and destroy only a downloader whose threads have stopped. */
    ~Downloader() override;

    /** Asks the worker and the link thread to exit and waits up to
        timeoutMs in all (-1: for good) for them to leave; true once both
        have. A thread stuck inside a driver call stays where it is: it is
        never killed. Message thread. */
    bool stopWorker (int timeoutMs);

    void receiveMessage (const message::BaseMessage& message) override;

    /** Asks the pedal for its firmware revision; on an answer posts
        SVNUpdate (fromDevice) to the controller and returns true. Runs on the
        calling thread: the worker, or the link thread on a retry. */
    bool requestSVNNumber();

    /** In interactive mode, from the start-up search until the update button
        is pressed, the MIDI port lists are compared about once a second and
        the pedal is searched for again whenever they change: a pedal plugged
        in late, put into its boot loader or pulled out shows up as
        DeviceFound or DeviceNotFound like the start-up search's result. Once
        a run has begun the lists are left alone: the run's own reconnect
        owns the link. */
    bool isWatchingPorts() const noexcept;

    /** One comparison of the port lists now, as the link thread makes each
        second, and the search it sets off if they changed; returns once the
        link thread has made it (true), or after 10 s (false). For tests,
        whose clock does not move by itself: the updater never waits for
        it. */
    bool checkPorts();

    State getState() const noexcept { return state.load(); }
    int getRetryBudget() const noexcept { return retryBudget.load(); }

    static constexpr int stopTimeoutMs = 2500;

    /** What every name of the pedal's ports holds, in its application and
        in its boot loader, on every platform ("Rova38 boot", "JUCE -
        Rova38 boot", "Rova38 boot MIDI 1"). */
    static constexpr const char* pedalPortName = "Rova38";

private:
    void run() override;

    /** One step of the current state; false ends the run. */
    bool step();
    bool sendFirst();
    bool waitErase();
    bool sendPackages();
    bool reconnect();
    bool verifyRevision();

    /** Hands a search or a retry to the link thread; message thread. */
    void askLinkThread (bool search);
    void searchForPedal();
    /** The report of a search that found nothing, with what kept it from
        asking the pedal where the link tells. Link thread. */
    message::DeviceNotFound* notFound() const;
    void retryRevision();
    void collect (const message::BaseMessage& response);
    /** Ends a run whose image did not arrive whole and in order, reported as
        a failure; the next UpdateRequest starts afresh. */
    void abandonCollecting();
    void postProgress (double value);
    void postStatus (int status, int reason = message::UpdateStatus::unspecified);

    /** Whether the flashed pedal's pair is still among the machine's pairs.
        Until the first look that misses it, every pair listed is noted as
        known: a pedal that was there before the flashed one went away is
        never taken for it after its restart. Worker only. */
    bool lookAtPairs();

    // Worker and link thread: pause() checks which one is calling, so that
    // the wait ends when that thread is asked to exit.
    bool pause (int milliseconds);

    juce::CriticalSection queueLock;
    juce::Array<juce::Array<juce::uint8>> packageQueue; // guarded by queueLock

    // The pair the last search reported found (none: nothing found yet, or
    // not found), as the window names it; written by the link thread.
    juce::CriticalSection announcedLock;
    midi::PortPair announcedPair; // guarded by announcedLock
    // The announced pair when the update was asked for; none when the run
    // was asked for right behind the first search, and sends to what it
    // finds. Written on the message thread before the worker starts, read
    // by the worker.
    midi::PortPair pairAtRequest;

    // The pair the run flashes, where it is plugged in (where the platform
    // tells: then only a pair there may answer for it after its restart),
    // and every pair seen from the run's start until the flashed pedal's
    // ports went away. Without a place, only the flashed pair itself (a
    // pedal that keeps its ports) or a pair that appeared after that may
    // answer for it, and only one. Worker only.
    midi::PortPair flashedPair;
    juce::String flashedPlace;
    std::vector<midi::PortPair> knownPairs;
    bool flashedPairGone = false;

    std::atomic<State> state { Stopped }; // written by handlers and the worker
    std::atomic<juce::uint16> midiId { 0 }; // written by handlers, read by the worker
    std::atomic<juce::uint32> packageCount { 0 };
    juce::uint32 packagesSent = 0; // worker only
    midi::MidiIf* const midi;
    double progress = 0.0; // worker only
    // Revision requests left: set by the worker in Reconnect (to 0) and
    // VerifyRevision; from the SVNUpdate it posts there on (the run ends
    // with it), the link thread's revision retry alone uses it.
    std::atomic<int> retryBudget { 0 };
    int erasePolls = 0; // worker only
    // The pedal's ports were gone, or the link closed, before the last
    // package was sent: a failed reconnect then means the link was lost,
    // not that the pedal did not restart. Worker only.
    bool pedalLeftDuringTransfer = false;
    const bool autoUpdate;

    // A run is in progress from its UpdateRequest until run() returns; a
    // second UpdateRequest in that time (a double click) is ignored, so the
    // pedal never gets a package twice or out of order. Message thread and
    // worker.
    std::atomic<bool> runInProgress { false };
    juce::uint32 packagesCollected = 0; // message thread only

    std::unique_ptr<Pacing> ownPacing;
    Pacing* const pacing;

    std::unique_ptr<LinkThread> linkThread; // started and stopped on the message thread

    // Link thread only: started, stopped and checked there, and its search
    // runs there.
    PortWatcher portWatcher { *midi, [this]
                              { searchForPedal(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Downloader)
};
} // namespace downloader
