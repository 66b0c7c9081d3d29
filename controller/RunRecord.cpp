#include "controller/RunRecord.h"

namespace controller
{
namespace
{
    struct Reason
    {
        RunRecord::Ending ending;
        const char* text;
    };

    // The one wording of every ending; scripts grep for these, so they never
    // change. A differing revision adds the two numbers after its text.
    const Reason reasons[] = {
        { RunRecord::Ending::success, "success" },
        { RunRecord::Ending::noPedal, "failure: no pedal" },
        { RunRecord::Ending::notInBootLoader, "failure: pedal not in its boot loader" },
        { RunRecord::Ending::morePedals, "failure: more than one pedal answers" },
        { RunRecord::Ending::imageIncomplete, "failure: the image did not arrive whole" },
        { RunRecord::Ending::linkLost, "failure: link lost during the transfer" },
        { RunRecord::Ending::notBack, "failure: pedal did not come back" },
        { RunRecord::Ending::morePedalsAfterRestart, "failure: more than one pedal answers after the restart" },
        { RunRecord::Ending::pedalChanged, "failure: the pedal changed before the transfer began" },
        { RunRecord::Ending::noMidiService, "failure: no MIDI service" },
        { RunRecord::Ending::portNotOpened, "failure: the pedal's port could not be opened; is another program using it?" },
        { RunRecord::Ending::revisionDiffers, "failure: revision differs" },
        { RunRecord::Ending::revisionUnreadable, "failure: revision unreadable" },
        { RunRecord::Ending::closed, "failure: closed" },
        { RunRecord::Ending::signal, "failure: signal" },
        { RunRecord::Ending::displayLost, "failure: display lost" },
        { RunRecord::Ending::displayNotAnswering, "failure: display does not answer" },
        { RunRecord::Ending::anotherUpdater, "failure: another updater is running" },
    };
} // namespace

// The clock is read through the member, so it must stay declared before startMs; an empty clock
// would throw here.
RunRecord::RunRecord (Sink sinkToUse, Clock clockToUse)
    : sink (std::move (sinkToUse))
    , clock (std::move (clockToUse))
    , startMs (clock())
{
}

RunRecord::RunRecord (Sink sinkToUse, Clock clockToUse, double startedAtMs)
    : sink (std::move (sinkToUse))
    , clock (std::move (clockToUse))
    , startMs (startedAtMs)
{
}

juce::String RunRecord::resultText (Ending ending, const juce::String& revisionGot, const juce::String& revisionWanted, const juce::String& cause)
{
    for (const auto& reason : reasons)
    {
        if (reason.ending != ending)
            continue;

        juce::String text (reason.text);

        if (ending == Ending::revisionDiffers)
            text << " (got " << revisionGot << ", want " << revisionWanted << ")";

        if (ending == Ending::noMidiService && cause.isNotEmpty())
            text << " (" << cause << ")";

        return text;
    }

    jassertfalse;
    return "failure";
}

void RunRecord::pedalFound (const juce::String& portName) { write ("pedal found: " + portName); }

void RunRecord::erasing() { write ("erasing"); }

void RunRecord::sending (double fractionSent)
{
    const juce::ScopedLock sl (writeLock);
    const auto tenths = juce::jlimit (0, 10, static_cast<int> (std::floor (fractionSent * 10.0 + 1e-9)));

    // Progress only ever grows in a run; a tenth is written once.
    while (tenthsSent < tenths)
    {
        ++tenthsSent;
        write ("sending: " + juce::String (tenthsSent * 10) + " %");
    }
}

void RunRecord::restarting()
{
    // The pedal restarts once it has every message. The progress reports
    // stop short of the end (the first message, sent before the erase, is
    // not in their count), so the record says here that all went out.
    if (tenthsSent >= 0)
        sending (1.0);

    write ("restarting");
}

void RunRecord::foundAgain() { write ("pedal found again"); }

void RunRecord::revisionRead (const juce::String& revision) { write ("revision read: " + revision); }

juce::String RunRecord::causeText (Ending ending, const juce::String& cause)
{
    const auto text = resultText (ending, {}, {}, cause).fromFirstOccurrenceOf ("failure: ", false, false);
    return text.substring (0, 1).toUpperCase() + text.substring (1);
}

void RunRecord::result (Ending ending, const juce::String& revisionGot, const juce::String& revisionWanted, const juce::String& cause)
{
    const juce::ScopedLock sl (writeLock);

    if (resultWritten)
        return;

    write ("result: " + resultText (ending, revisionGot, revisionWanted, cause));
    resultWritten = true;
}

bool RunRecord::hasResult() const
{
    const juce::ScopedLock sl (writeLock);
    return resultWritten;
}

void RunRecord::write (const juce::String& text)
{
    const juce::ScopedLock sl (writeLock);

    // The result is the last line, whichever thread comes after it.
    if (resultWritten || ! sink)
        return;

    const auto seconds = (clock() - startMs) / 1000.0;
    sink (juce::String (seconds, 3) + " s: " + text);
}
} // namespace controller
