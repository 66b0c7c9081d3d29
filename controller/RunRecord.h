#pragma once

#include <functional>
#include <juce_core/juce_core.h>

namespace controller
{
/**
    The record of an automatic run, for the script or station that started
    it: one line per step, each led by the seconds since the record began,
    and one last line with the result. A station that flashes pedals
    unattended keeps this where a person would have read the window.

    The lines look like
        0.412 s: pedal found: Rova38 boot
        20.418 s: erasing
        ...
        98.102 s: result: failure: pedal did not come back

    Threads: any thread. The controller writes its steps on the message
    thread, and an ending that no message brings (the run's time limit, a
    lost display) is written from the thread that sees it; every write is
    under writeLock, so lines never mix, and once the result is written
    nothing more is, so it stays the last line and the only result.
*/
class RunRecord
{
public:
    /** How a run ended. Every ending but success is a failure with a reason
        of its own; reasonText holds the wording of all of them. */
    enum class Ending
    {
        success,
        noPedal,
        notInBootLoader,
        morePedals,
        imageIncomplete,
        linkLost,
        notBack,
        morePedalsAfterRestart,
        pedalChanged,
        noMidiService,
        portNotOpened,
        revisionDiffers,
        revisionUnreadable,
        closed,
        signal,
        displayLost,
        displayNotAnswering,
        anotherUpdater
    };

    using Sink = std::function<void (const juce::String& line)>;
    using Clock = std::function<double()>;

    /** sink receives each line without its line end; clock gives
        milliseconds on any steady scale, read now as the record's start. */
    RunRecord (Sink sink, Clock clock);

    /** The same, with the record's start at startedAtMs on that clock (the
        process's start, for an ending that comes before the run exists). */
    RunRecord (Sink sink, Clock clock, double startedAtMs);

    void pedalFound (const juce::String& portName);
    void erasing();
    /** Fraction of the image sent, 0 to 1; a line for each tenth reached. */
    void sending (double fractionSent);
    /** All messages went out: a transfer under way is written up to 100 %
        first. */
    void restarting();
    void foundAgain();
    void revisionRead (const juce::String& revision);

    /** The last line. Only the first result of a run is written: whatever
        comes after it (a close that follows the outcome) is not a result. */
    void result (Ending ending, const juce::String& revisionGot = {}, const juce::String& revisionWanted = {}, const juce::String& cause = {});

    bool hasResult() const;

    /** "success", or "failure: " and the reason ("failure: revision differs
        (got 17, want 268578817)", "failure: no MIDI service (cause)"). */
    static juce::String resultText (Ending ending,
                                    const juce::String& revisionGot = {},
                                    const juce::String& revisionWanted = {},
                                    const juce::String& cause = {});

    /** A start-up failure's reason as a sentence for a person, for stderr
        and the window's status line ("No MIDI service (cause)"). */
    static juce::String causeText (Ending ending, const juce::String& cause);

private:
    void write (const juce::String& text);

    const Sink sink;
    const Clock clock;
    const double startMs;
    juce::CriticalSection writeLock;
    int tenthsSent = -1; // writeLock
    bool resultWritten = false; // writeLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RunRecord)
};
} // namespace controller
