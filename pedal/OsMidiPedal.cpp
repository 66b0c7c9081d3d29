#include "pedal/OsMidiPedal.h"

#include "pedal/PedalEventJson.h"

namespace pedal
{
OsMidiPedal::OsMidiPedal (PedalOptions options, Log l, Events e)
    : PedalHost (std::move (options), std::move (l), std::move (e), "ports gone")
{
    powerOn();
}

OsMidiPedal::~OsMidiPedal()
{
    powerOff();
    pullPlug();
}

void OsMidiPedal::sendLocked (const PedalCore::Bytes& message)
{
    if (output != nullptr)
        output->sendMessageNow (juce::MidiMessage (message.data(), static_cast<int> (message.size())));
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
        return failed ("cannot make the ports \"" + name + "\" on this machine's MIDI service");

    const auto description = "ports \"" + name + "\" up (input " + newInput->getIdentifier() + ", output " + newOutput->getIdentifier() + ")";
    const auto event = PedalEventJson::portsUp (name, newInput->getIdentifier(), newOutput->getIdentifier());
    auto* started = newInput.get();

    {
        const juce::ScopedLock sl (lock);

        if (dead)
            return;

        input = std::move (newInput);
        output = std::move (newOutput);
        portsChanged (true);
    }

    // Still ours to use: only this thread and the destructor, after cancelAll, replace the ports.
    started->start();
    say (description);
    tell (event);
}

void OsMidiPedal::pullPlug()
{
    std::unique_ptr<juce::MidiInput> oldInput;
    std::unique_ptr<juce::MidiOutput> oldOutput;

    {
        const juce::ScopedLock sl (lock);
        oldInput = std::move (input);
        oldOutput = std::move (output);
        portsChanged (false);
    }

    // Destroyed outside lock: closing the input waits for JUCE's input
    // thread, which may be inside handleIncomingMidiMessage waiting for lock.
    if (oldInput != nullptr)
        oldInput->stop();
}

void OsMidiPedal::handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message)
{
    PedalCore::Actions actions;
    Said said;
    int current = 0;

    {
        const juce::ScopedLock sl (lock);

        if (dead || source != input.get())
            return;

        const auto* raw = message.getRawData();
        receiveLocked (PedalCore::Bytes (raw, raw + message.getRawDataSize()), now(), actions, said);
        current = incarnation;
    }

    performAndSay (actions, current, said);
}
} // namespace pedal
