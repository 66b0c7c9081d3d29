#pragma once

#include "app/UpdaterParts.h"

#include <functional>
#include <juce_core/juce_core.h>
#include <optional>

/**
    What ends the process, for its whole life: the quit signals, the record's
    writer, and the last bound on the ending.

    - Signals. SIGINT, SIGTERM and SIGHUP are blocked from main()'s first line
      (every thread started after that inherits the block, JUCE's included),
      and handled from the application's first line on by a handler that
      only writes a byte to a pipe; one thread of this class's own takes the
      bytes. No signal ever ends the process by its default action, before
      the run exists or after its parts are gone. While a listener is set
      (QuitSignals, for as long as the run's parts exist) a signal goes to
      it. Without one, a signal ends the process at once: with the ending
      already decided (the teardown after a verdict), with its code, so a
      signal after a verified update keeps the success; before anything was
      decided (the window still being made), as a run ended by a signal
      that never began: in auto-update mode the record's only line is
      "result: failure: signal" and the code -1, in interactive mode the
      code is 0 (no run was cut off).
    - The record. An automatic run's lines go to stdout through writeLine(),
      which queues them for a thread of their own: a stdout that blocks (a
      stopped terminal, a pipe nobody reads) costs lines, never the run, its
      bound or its exit.
    - The bound. decide() fixes the exit code the first time it is called
      and arms the last bound, a controller::Watchdog of its own: should the
      process still be there boundMs later (JUCE's shutdown, the X
      connection's close, the flush of stdio and the static destructors all
      come after the run's teardown), the watchdog ends it with that code.
      It is the shipped program's only bound on its ending.

    In the tests' process nothing of this runs until QuitSignals asks for the
    signals (watchSignals()), and nothing ever ends that process.

    Threads: begin() on the main thread first of all; takeSignals() on the
    message thread; the rest on any thread. The state is atomic or under the
    class's one lock, which is never held across a write to stdout.
*/
class ProcessEnding
{
public:
    ProcessEnding() = delete;

    /** Blocks the quit signals in the calling thread, so in every thread
        started after it; for the program's load, before its static
        initialisers (JUCE's among them) run. begin() does it too. */
    static void blockSignals();

    /** main()'s first line: blocks the quit signals in this thread, so in
        every thread started after it, prepares the standard streams
        (CommandLine::prepareStandardStreams) and starts the signal thread
        and the record's writer. From here on a signal waits until
        takeSignals(). */
    static void begin();

    /** The application's first step, once JUCE has set up its message loop
        (which puts in a SIGINT handler of its own): our handler back in
        place, the signals unblocked in this thread, and the mode for an
        ending that comes before the run exists. */
    static void takeSignals (bool autoUpdate);

    /** For the tests' process, which has no main() of ours: the handler and
        the signal thread, as begin() and takeSignals (false) give them, once.
        Does nothing where begin() was called. */
    static void watchSignals();

    /** Whether begin() was called: the shipped program. */
    static bool hasBegun();

    /** Since begin() (0 before it). */
    static double millisecondsSinceStart();

    /** Calls listener (on the signal thread) for each signal from now on;
        an empty one sets none. Returns once no earlier listener is running,
        so its owner may go. Never from inside a listener. */
    static void setSignalListener (std::function<void()> listener);

    /** Queues one line of the record for stdout; never blocks. */
    static void writeLine (const juce::String& line);

    /** Queues one line for stderr, in turn with the record's; never blocks. */
    static void writeErrorLine (const juce::String& line);

    /** Waits up to timeoutMs for every queued line to be written; false if
        stdout did not take them in time. */
    static bool flushLines (int timeoutMs);

    /** The process's exit code is decided: the first call fixes it, and the
        process is gone within boundMs of it whatever else holds it up.
        Does nothing before begin(). */
    static void decide (int exitCode);

    /** The exit code decide() fixed, if it has been called. */
    static std::optional<int> decidedCode();

    /** Ends the process at once with exitCode, with no static destructors,
        atexit handlers or DLL detach: a thread stuck in a driver or in a
        write may hold what they would wait for. */
    [[noreturn]] static void endNow (int exitCode);

    /** The record's last lines, as far as stdout takes them within
        lastLinesMs, then endNow: an ending that has run out of time. */
    [[noreturn]] static void endAfterLastLines (int exitCode);

    /** How long an ending out of time still waits for stdout. */
    static constexpr int lastLinesMs = 100;

    /** From the decided ending to the process's end, at most: the run's
        own bound on its ending. */
    static constexpr int boundMs = UpdaterParts::closeLimitMs;
};
