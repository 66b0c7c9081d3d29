#pragma once

#include "controller/RunRecord.h"
#include "controller/Watchdog.h"
#include "messages/ControllerIF.h"
#include "messages/DeviceNotFound.h"
#include "messages/DownloaderInterface.h"
#include "messages/ModelInterface.h"
#include "messages/ViewInterface.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace message
{
class DeviceFound;
class SVNUpdate;
class UpdateStatus;
} // namespace message

namespace controller
{
/**
    The hub of the updater. Every message between the view, the model and the
    downloader comes through here; most are passed on unchanged, and the few
    decisions of a run are made here: whether the pedal found is in its boot
    loader, when an auto-update run starts, whether the new firmware is verified,
    which status texts are shown, the exit status, and when to quit.

    An auto-update run always ends by itself: with its outcome, with no pedal
    or a pedal outside its boot loader, or, should the downloader fall silent
    for good, once autoRunLimitMs have passed since the start. Each ending
    goes into the run's record (RunRecord) when a record sink is set.

    The time limit is kept by a Watchdog, a thread of its own: a MIDI driver
    that blocks the message thread for good (a send that never returns) does
    not stop it. When it runs out it writes the result line from that thread,
    posts the close, and tells the ending observer, whose job it is to end
    the process should the close never get through.

    Threads: the constructor, the setters and start() run on the message
    thread; so do receiveMessage() and its endings. checkDeadline() runs on
    the watchdog's thread (and on a test's), endRun() on whichever thread
    sees its ending, getExitStatus() and getExitStatusOnClose() on any. The
    run's state is under stateLock, which is only ever held for a decision and
    its posts and record lines, never across a wait.

    The view, the model and the downloader are not owned. Any of them may be
    missing: what would go to a missing endpoint is dropped, so the controller
    runs the same with no window at all.
*/
class Controller : public ControllerIF
{
public:
    Controller();
    ~Controller() override;

    void setView (view::ViewInterface* viewToUse);
    void setModel (model::ModelInterface* modelToUse);
    void setDownloader (downloader::DownloaderInterface* downloaderToUse);

    /** What a CloseRequest does once the endpoints are detached. The default
        asks the running JUCE application to quit and does nothing when there
        is no application object; an empty function does nothing at all. */
    void setQuitHandler (std::function<void()> handler);

    /** Where an auto-update run's record goes, one line at a time; without a
        sink (the default) nothing is written. Interactive runs write none.
        Set before start(). */
    void setRecordSink (RunRecord::Sink sink);

    /** Where a line for the person at the machine goes (stderr, in the
        updater), in both modes: what kept a search from asking the pedal
        (no MIDI service, the pedal's port held), once each time it changes.
        Set before start(). */
    void setNoteSink (RunRecord::Sink sink);

    /** The clock, in milliseconds, for the record's times and the run's time
        limit; by default JUCE's high-resolution millisecond counter. Set
        before start(). */
    void setClock (RunRecord::Clock clock);

    /** How long an auto-update run may take; autoRunLimitMs unless a test
        wants a short one. Set before start(). */
    void setRunLimit (double milliseconds);

    /** Called when the run's ending has begun, with the exit code that the
        process is to end with: on a close (message thread) and when the time
        limit runs out (the watchdog's thread). Set before start(). */
    void setEndingObserver (std::function<void (int exitCode)> observer);

    /** Sets the mode (non-zero: interactive, 0: auto-update) and posts the
        start-up messages, which are delivered once the loop runs. In
        auto-update mode the run's record and its time limit start here. */
    void start (int interactiveMode);

    /** Ends an auto-update run that has gone on for its limit without an
        outcome, as a failure whose reason is the step it was stuck in. The
        watchdog calls this once the limit is reached; tests may call it with
        their own clock. Any thread. */
    void checkDeadline();

    /** Makes the watchdog read the clock again at once (for a moved
        simulated clock). Any thread. */
    void recheckDeadline();

    /** Whether the time limit's own thread is running (auto-update runs). */
    bool isDeadlineWatched() const;

    /** Ends the run from outside the messages (a lost display): the result
        line with this ending and the exit status -1, unless the outcome was
        decided already or the last one, with no run since, was a verified
        update. Returns the exit code the process is to end with. Any
        thread. */
    int endRun (RunRecord::Ending ending);

    /** Far longer than the slowest run that still goes somewhere: the search,
        the 20-s erase, about a minute of packages, 30 reopen attempts and the
        revision checks take a few minutes even with several silent port pairs
        to ask each time. */
    static constexpr double autoRunLimitMs = 10.0 * 60.0 * 1000.0;

    void receiveMessage (const message::BaseMessage& message) override;

    /** The process exit code as things stand. Auto-update mode: 0 only once
        the revision read back from the pedal equalled the image's, -1 in
        every other ending. Interactive mode: 0 unless the last outcome was a
        failure or the window was closed while a run was in progress. */
    virtual int getExitStatus() const;

    /** A quit signal has come in: its close may wait behind a blocked
        message thread, so the run's result (failure: signal, unless the
        outcome came first) is written now, and the exit code that the close
        will leave is returned: -1 while a run is in progress, else
        getExitStatus(). Any thread. */
    int recordSignal();

    /** Whether closing now should be asked about first: in interactive mode
        while a run is in progress, from the first message sent to the pedal
        until the outcome, when stopping would leave the pedal without
        working firmware. Message thread. */
    bool isCloseToBeConfirmed() const;

    /** Whether the run was closed from outside (the window's close, the
        system's quit, a quit signal) rather than by its own outcome. Message
        thread. */
    bool wasClosedFromOutside() const;

private:
    template <typename MessageClass, typename... Args>
    static void send (const message::Endpoint* target, Args&&... args)
    {
        if (target != nullptr)
            target->post (new MessageClass (std::forward<Args> (args)...));
    }

    static void passTo (const message::Endpoint* target, const message::BaseMessage& message);

    /** Where a run stands, for the record and for the reason of an ending
        that no message states. */
    enum class Phase
    {
        searching,
        collecting,
        erasing,
        sending,
        restarting,
        verifying
    };

    void close (int origin);
    void endAutoRun (RunRecord::Ending ending);
    RunRecord::Ending endingOfFailure (int reason) const;
    RunRecord::Ending endingOfPhase() const;
    void recordResult (RunRecord::Ending ending);
    void handleDeviceFound (const message::DeviceFound& found);
    void handleDeviceNotFound (const message::DeviceNotFound& notFound);
    void handleUpdateStatus (const message::UpdateStatus& update);
    void handleSvnUpdate (const message::SVNUpdate& update);

    view::ViewInterface* view = nullptr;
    model::ModelInterface* model = nullptr;
    downloader::DownloaderInterface* downloader = nullptr;
    juce::String deviceSvn;
    juce::String imageSvn;
    // Held by every decision: the message thread's handling and the
    // watchdog's ending may not interleave.
    juce::CriticalSection stateLock;
    int interactive = 1;
    bool autoUpdateStarted = false;
    std::atomic<int> exitStatus { 0 };
    bool deviceFound = false;
    // From the first message sent to the pedal until the outcome: a close in
    // this time leaves the pedal half written.
    bool runInProgress = false;
    bool closed = false;
    bool closedFromOutside = false;
    // The last outcome was a pedal that reported the image's revision.
    bool verified = false;
    std::function<void()> quitHandler;

    Phase phase = Phase::searching;
    RunRecord::Sink recordSink;
    RunRecord::Sink noteSink;
    // What kept the last search from asking the pedal, as told on the
    // status line and the note sink (empty: nothing).
    juce::String problemShown;
    juce::String failureCause; // the detail of a start-up failure, for the record
    RunRecord::Clock clock;
    std::unique_ptr<RunRecord> runRecord; // auto-update runs with a sink only
    double startedAtMs = 0.0;
    double runLimitMs = autoRunLimitMs;
    std::function<void (int)> endingObserver;
    // Last member: destroyed first, so its thread is gone before the state
    // that its action reads. Auto-update runs only.
    std::unique_ptr<Watchdog> bound;
    // An auto-update run's CloseRequest has been sent: nothing may change
    // its outcome any more.
    bool autoRunEnded = false;
    // The process's ending is decided (a signal, a close, an ending from
    // outside): no outcome that comes after it changes the exit status.
    bool endingDecided = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Controller)
};
} // namespace controller
