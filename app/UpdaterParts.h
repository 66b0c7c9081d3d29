#pragma once

#include <atomic>
#include <functional>
#include <memory>

class QuitSignals;

class FirmwareBaseClass;

namespace controller
{
class Controller;
class Watchdog;
} // namespace controller
namespace view
{
class MainUI;
}
namespace model
{
class Model;
}
namespace midi
{
class MidiIf;
}
namespace downloader
{
class Downloader;
class Pacing;
} // namespace downloader

/**
    The six objects of the updater and how they are put together: created in
    order, connected to the controller, started, and destroyed in reverse
    order. The application uses it with JUCE's MIDI ports and the real clock;
    the whole-system tests use it with a simulated pedal and simulated time,
    so there is only this one wiring.

    Every ending has a bound that no stuck thread can hold up: from the
    moment an ending begins (a close, a signal, the run's time limit) the
    process is gone within closeLimitMs, ended in order when it can be, else
    by the exit guard with the exit code the ending fixed. A worker that does
    not stop (a send stuck in the driver) is never killed: it is left behind
    with the objects it uses, and the process exits around it.

    Message thread only, but for beginEnding() (any thread).
*/
class UpdaterParts
{
public:
    UpdaterParts();

    /** Releases the parts in reverse order of creation: the signal handling
        first, then the main window (see closeWindow()), the downloader
        (which stops its worker), the MIDI link, the model, the firmware
        descriptor, the controller last. */
    ~UpdaterParts();

    /** Creates and connects the six objects; the main window shows itself.
        The exit guard reads pacing's clock (the real one without pacing).
        pacing may be
        null for the real clock; it is not owned. Without a window (no
        display) mainUI stays empty and the controller runs without a view. */
    void create (bool autoUpdate, std::unique_ptr<midi::MidiIf> link, downloader::Pacing* pacing = nullptr, bool withWindow = true);

    /** Starts the controller: its start-up messages set off the pedal search.
        From here on SIGINT, SIGTERM and SIGHUP (Ctrl-C and the console's close
        on Windows) reach the controller as a close request; one that came
        before (the window being made) ended the process as a run that never
        began (ProcessEnding). */
    void start();

    /** Releases everything, as the destructor does. */
    void release();

    /** Takes the main window (and the help window it opened) off the screen
        for good: the first step of the ending. The teardown after it waits
        for the worker and the ports and answers no input meanwhile; a window
        left up through it would look hung. */
    void closeWindow();

    /** For tests, which end no process: what stands in for the process's end
        when an ending has not finished in time, on an exit guard of these
        parts' own that reads pacing's clock. Without it (the shipped
        program) the process's own bound ends it (ProcessEnding), the only
        one there. Set before create(). Called on the exit guard's thread or
        the display's. */
    void setProcessEnd (std::function<void (int exitCode)> end);

    /** From now on the process has closeLimitMs to end by itself; then it is
        ended with exitCode (ProcessEnding, or the process end set for a
        test). Only the first call counts. Any thread. */
    void beginEnding (int exitCode);

    /** Ends the process at once, the link closed in order as far as it can
        be in a short time: the worker asked to stop, the ports closed once
        it has. For an ending seen outside the message loop (a lost display).
        The thread that sees it, which must not be the worker. */
    void endNow (int exitCode);

    /** Moves the exit guard's clock on (a simulated one) and makes it read
        it again. Any thread. */
    void recheckEnding();

    /** The process is gone this long after an ending began. */
    static constexpr int closeLimitMs = 2500;

    /** How long the teardown waits for the worker to leave before leaving it
        behind. */
    static constexpr int workerStopWaitMs = 1500;

    /** Another wait than workerStopWaitMs, for tests whose worker is stuck
        on purpose. */
    void setWorkerStopWait (int milliseconds);

    /** What a worker that would not stop was left with: kept alive, never
        destroyed in the shipped program. A test takes them to destroy them
        once its blocked send is released. */
    struct LeftBehind
    {
        LeftBehind();
        ~LeftBehind();

        std::unique_ptr<controller::Controller> controller;
        std::unique_ptr<midi::MidiIf> midi;
        std::unique_ptr<downloader::Downloader> downloader;
    };

    std::unique_ptr<LeftBehind> takeLeftBehind();

    // In the order of creation; destroyed the other way round.
    std::unique_ptr<controller::Controller> controller;
    std::unique_ptr<FirmwareBaseClass> firmware;
    std::unique_ptr<view::MainUI> mainUI;
    std::unique_ptr<model::Model> model;
    std::unique_ptr<midi::MidiIf> midi;
    std::unique_ptr<downloader::Downloader> downloader;

    // Created once the controller has started, which it posts to, and
    // released first of all.
    std::unique_ptr<QuitSignals> quitSignals;

private:
    bool autoUpdate = false;
    std::function<void (int)> processEnd;
    int workerStopWait = workerStopWaitMs;
    std::atomic<bool> endingBegun { false };
    std::unique_ptr<LeftBehind> leftBehind;

    // With a process end set only (tests). Created first and released
    // last: it must outlast the teardown that it bounds.
    std::unique_ptr<controller::Watchdog> exitGuard;
};
