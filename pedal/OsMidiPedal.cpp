#include "pedal/OsMidiPedal.h"

#include "pedal/PedalEventText.h"

namespace pedal
{
OsMidiPedal::OsMidiPedal (PedalOptions options, Log l)
    : log (std::move (l))
    , core (std::move (options))
{
    PedalCore::Actions actions;
    int current = 0;

    {
        const juce::ScopedLock sl (lock);
        actions = core.powerOn (clock.now());
        current = incarnation;
    }

    perform (actions, current);
}

OsMidiPedal::~OsMidiPedal()
{
    {
        const juce::ScopedLock sl (lock);
        dead = true;
    }

    clock.cancelAll (this);
    pullPlug();
}

void OsMidiPedal::perform (const PedalCore::Actions& actions, int current)
{
    for (const auto& a : actions)
        clock.scheduleAt (this, a.timeMs, [this, a, current]
                          { carryOut (a, current); });
}

void OsMidiPedal::carryOut (const PedalCore::Action& action, int actionIncarnation)
{
    switch (action.type)
    {
        case PedalCore::Action::Type::send:
        {
            const juce::ScopedLock sl (lock);

            // Answers go out only on the ports the request came in on.
            if (! dead && actionIncarnation == incarnation && output != nullptr)
                output->sendMessageNow (juce::MidiMessage (action.message.data(), static_cast<int> (action.message.size())));

            break;
        }

        case PedalCore::Action::Type::unplug:
            pullPlug();
            say ("ports gone");
            break;

        case PedalCore::Action::Type::plugIn:
            plugIn (action.portName);
            break;
    }
}

void OsMidiPedal::plugIn (const juce::String& name)
{
#if JUCE_WINDOWS
    // Windows' MIDI service cannot make virtual ports, so there the pedal
    // program reports that it cannot plug in.
    std::unique_ptr<juce::MidiInput> newInput;
    std::unique_ptr<juce::MidiOutput> newOutput;
#else
    auto newInput = juce::MidiInput::createNewDevice (name, this);
    auto newOutput = juce::MidiOutput::createNewDevice (name);
#endif

    if (newInput == nullptr || newOutput == nullptr)
    {
        {
            const juce::ScopedLock sl (lock);
            status.portsFailed = true;
        }

        say ("cannot make the ports \"" + name + "\" on this machine's MIDI service");
        return;
    }

    const auto description = "ports \"" + name + "\" up (input " + newInput->getIdentifier() + ", output " + newOutput->getIdentifier() + ")";
    auto* started = newInput.get();

    {
        const juce::ScopedLock sl (lock);

        if (dead)
            return;

        input = std::move (newInput);
        output = std::move (newOutput);
        ++incarnation;
        status.present = true;
    }

    // Still ours to use: only this thread and the destructor, after cancelAll, replace the ports.
    started->start();
    say (description);
}

void OsMidiPedal::pullPlug()
{
    std::unique_ptr<juce::MidiInput> oldInput;
    std::unique_ptr<juce::MidiOutput> oldOutput;

    {
        const juce::ScopedLock sl (lock);
        oldInput = std::move (input);
        oldOutput = std::move (output);
        ++incarnation;
        status.present = false;
    }

    // Destroyed outside lock: closing the input waits for JUCE's input
    // thread, which may be inside handleIncomingMidiMessage waiting for lock.
    if (oldInput != nullptr)
        oldInput->stop();
}

void OsMidiPedal::handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message)
{
    PedalCore::Actions actions;
    juce::String line;
    int current = 0;

    {
        const juce::ScopedLock sl (lock);

        if (dead || source != input.get())
            return;

        const auto nowMs = clock.now();
        const PedalEventText::Before before (core.getReport());
        const auto* raw = message.getRawData();
        const PedalCore::Bytes bytes (raw, raw + message.getRawDataSize());

        actions = core.receive (bytes, nowMs);
        current = incarnation;

        const auto& after = core.getReport();
        status.lastMessageAtMs = nowMs;

        if (after.restarts > before.restarts)
        {
            status.flashed = true;
            status.flashedAtMs = nowMs;
            status.revisionRepliesSinceFlash = 0;
        }

        status.revisionRepliesSinceFlash += after.revisionReplies - before.replies;
        line = PedalEventText::describe (before, after, core.getOptions(), bytes);
    }

    perform (actions, current);

    if (line.isNotEmpty())
        say (line);
}

void OsMidiPedal::say (const juce::String& line) const
{
    log (juce::String (static_cast<double> (clock.now()) / 1000.0, 3).paddedLeft (' ', 8) + " s  " + line);
}

OsMidiPedal::Status OsMidiPedal::getStatus() const
{
    const juce::ScopedLock sl (lock);
    return status;
}

PedalReport OsMidiPedal::getReport() const
{
    const juce::ScopedLock sl (lock);
    return core.getReport();
}
} // namespace pedal
