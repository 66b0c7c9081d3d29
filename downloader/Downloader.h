#pragma once

#include "downloader/Pacing.h"
#include "downloader/PortWatcher.h"
#include "messages/DownloaderInterface.h"
#include "messages/UpdateStatus.h"
#include "midi/MidiIf.h"

#include <atomic>
#include <memory>

namespace downloader
{
/**
    Carries out an update run: collects the image from the model, sends it to
    the pedal on its worker thread, waits for the pedal to restart and reads
    back its firmware revision. Whether the run succeeded is the controller's
    decision; this only reports progress, erasing / updating / restarting /
    reconnected, a failure with its reason, and the revision it read.

    Threads:
    - message thread: the constructor, the destructor, receiveMessage()
      (which opens the MIDI link, collects packages, reopens the link for the
      worker and repeats revision checks), checkPorts() and the port
      watcher's timer;
    - worker thread "Downloader": run(), one update run at a time.
    The members shared between the two are atomics; the package queue is
    guarded by queueLock, the only lock, never held together with another.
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

    /** Asks the worker to exit and waits for it; call stopWorker() first and
        destroy only a downloader whose worker has stopped. */
    ~Downloader() override;

    /** Asks the worker to exit and waits up to timeoutMs (-1: for good) for
        it to leave; true once it has. A worker stuck inside a driver call
        stays where it is: it is never killed. Message thread. */
    bool stopWorker (int timeoutMs);

    void receiveMessage (const message::BaseMessage& message) override;

    /** Asks the pedal for its firmware revision; on an answer posts
        SVNUpdate (fromDevice) to the controller and returns true. Runs on the
        calling thread: the worker, or the message thread on a retry. */
    bool requestSVNNumber();

    /** In interactive mode, from the start-up search until the update button
        is pressed, the MIDI port lists are compared about once a second and
        the pedal is searched for again whenever they change: a pedal plugged
        in late, put into its boot loader or pulled out shows up as
        DeviceFound or DeviceNotFound like the start-up search's result. Once
        a run has begun the lists are left alone: the run's own reconnect
        owns the link. */
    bool isWatchingPorts() const noexcept { return portWatcher.isWatching(); }

    /** One comparison of the port lists, as the watcher's timer makes it. */
    void checkPorts() { portWatcher.check(); }

    State getState() const noexcept { return state.load(); }
    int getRetryBudget() const noexcept { return retryBudget.load(); }

    static constexpr int stopTimeoutMs = 2500;

private:
    void run() override;

    /** One step of the current state; false ends the run. */
    bool step();
    bool sendFirst();
    bool waitErase();
    bool sendPackages();
    bool reconnect();
    bool verifyRevision();

    void searchForPedal();
    void retryRevision();
    void collect (const message::BaseMessage& response);
    /** Ends a run whose image did not arrive whole and in order, reported as
        a failure; the next UpdateRequest starts afresh. */
    void abandonCollecting();
    void postProgress (double value);
    void postStatus (int status, int reason = message::UpdateStatus::unspecified);

    /** Whether the open pair's ports are still among the machine's ports. */
    bool isPedalListed() const;

    // Worker and message thread: pause() checks which one is calling.
    bool pause (int milliseconds);

    juce::CriticalSection queueLock;
    juce::Array<juce::Array<juce::uint8>> packageQueue; // guarded by queueLock

    std::atomic<State> state { Stopped }; // written by handlers and the worker
    std::atomic<juce::uint16> midiId { 0 }; // written by handlers, read by the worker
    std::atomic<juce::uint32> packageCount { 0 };
    juce::uint32 packagesSent = 0; // worker only
    midi::MidiIf* const midi;
    double progress = 0.0; // worker only
    // Revision requests left: set by the worker in Reconnect (to 0) and
    // VerifyRevision; from the
    // SVNUpdate it posts there on (the run ends with it), the message
    // thread's revision retry alone uses it.
    std::atomic<int> retryBudget { 0 };
    int erasePolls = 0; // worker only
    // The pedal's ports were gone, or the link closed, before the last
    // package was sent: a failed reconnect then means the link was lost,
    // not that the pedal did not restart. Worker only.
    bool pedalLeftDuringTransfer = false;
    const bool autoUpdate;

    // The reconnect hand-over: the worker asks for a reopen of the link and
    // waits; the message thread, which owns the link's port search, answers
    // once. Only the worker writes asked, only the message thread writes an
    // answer, and only to a question that is open.
    enum class Reopen
    {
        idle,
        asked,
        opened,
        failed
    };
    std::atomic<Reopen> reopen { Reopen::idle };

    // A run is in progress from its UpdateRequest until run() returns; a
    // second UpdateRequest in that time (a double click) is ignored, so the
    // pedal never gets a package twice or out of order. Message thread and
    // worker.
    std::atomic<bool> runInProgress { false };
    juce::uint32 packagesCollected = 0; // message thread only

    std::unique_ptr<Pacing> ownPacing;
    Pacing* const pacing;

    PortWatcher portWatcher { *midi, [this]
                              { searchForPedal(); } }; // message thread only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Downloader)
};
} // namespace downloader
