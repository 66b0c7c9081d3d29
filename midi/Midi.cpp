#include "midi/Midi.h"

#include "midi/JuceMidiPortService.h"
#include "midi/RealTimeSleeper.h"
#include "midi/SysEx.h"

namespace midi
{
Midi::Midi()
    : Midi (std::make_unique<JuceMidiPortService>(), std::make_unique<RealTimeSleeper>())
{
}

Midi::Midi (std::unique_ptr<MidiPortService> ownedPortService, std::unique_ptr<Sleeper> ownedSleeperToUse)
    : ownedPorts (std::move (ownedPortService))
    , ownedSleeper (std::move (ownedSleeperToUse))
    , ports (*ownedPorts)
    , sleeper (*ownedSleeper)
{
}

Midi::Midi (MidiPortService& portService, Sleeper& sleeperToUse)
    : ports (portService)
    , sleeper (sleeperToUse)
{
}

Midi::~Midi()
{
    closeDevice();
}

bool Midi::openDevice (juce::uint16 newMidiId)
{
    identified = false;
    midiId = newMidiId;

    const auto inputs = ports.getInputDevices();
    const auto outputs = ports.getOutputDevices();
    const auto identify = SysEx::makeRequest (newMidiId, SysEx::CmdIdentify);

    for (const auto& in : inputs)
    {
        for (const auto& out : outputs)
        {
            if (in.name != out.name)
                continue;

            // Each candidate replaces the ports held before; the old ones are
            // closed by their destructors outside the lock.
            std::unique_ptr<MidiInputPort> previousInput;
            std::unique_ptr<MidiOutputPort> previousOutput;
            bool opened = false;

            {
                const juce::ScopedLock sl (portLock);
                previousInput = std::exchange (input, ports.openInput (in.identifier, this));

                if (input != nullptr)
                {
                    input->start();
                    previousOutput = std::exchange (output, ports.openOutput (out.identifier));

                    if (output != nullptr)
                    {
                        sendLocked (identify);
                        opened = true;
                    }
                    else
                    {
                        input->stop();
                    }
                }
            }

            previousInput.reset();
            previousOutput.reset();

            if (! opened)
            {
                closeDevice();
                continue;
            }

            sleeper.sleep (identifyWaitMs);

            if (identified)
            {
                const juce::ScopedLock sl (portLock);

                if (input != nullptr)
                {
                    deviceName = input->getName();
                    return true;
                }
            }

            {
                const juce::ScopedLock sl (portLock);

                if (input != nullptr)
                    input->stop();
            }

            closeDevice();
        }
    }

    // Also when no pair was tried at all: a link that was open before the
    // search must not keep the old pair once the search has failed.
    closeDevice();
    return false;
}

void Midi::getPortLists (juce::Array<juce::MidiDeviceInfo>& inputs, juce::Array<juce::MidiDeviceInfo>& outputs) const
{
    inputs = ports.getInputDevices();
    outputs = ports.getOutputDevices();
}

void Midi::closeDevice()
{
    std::unique_ptr<MidiInputPort> closingInput;
    std::unique_ptr<MidiOutputPort> closingOutput;

    {
        const juce::ScopedLock sl (portLock);
        deviceName.clear();
        closingInput = std::move (input);
        closingOutput = std::move (output);
    }

    // The input goes first: once its destructor has returned no callback is
    // running, so clearing the flag afterwards cannot be undone by a late reply.
    closingInput.reset();
    closingOutput.reset();
    identified = false;
}

void Midi::getDeviceName (juce::String& name) const
{
    const juce::ScopedLock sl (portLock);
    name = deviceName;
}

bool Midi::sendAndReceive (const juce::Array<juce::uint8>& request, juce::Array<juce::uint8>& reply, int maxPolls)
{
    {
        const juce::ScopedLock sl (portLock);

        if (input == nullptr || output == nullptr)
            return false;
    }

    {
        const juce::ScopedLock sl (replyLock);
        replyReceived = false;
        replyBuffer.clear();
    }

    sendSysEx (request);

    auto pollsLeft = juce::jmax (0, maxPolls);

    while (! replyReceived)
    {
        if (pollsLeft == 0)
            return false;

        --pollsLeft;
        sleeper.sleep (pollIntervalMs);
    }

    // A reply that shows up only after the last sleep is too late.
    if (pollsLeft == 0)
        return false;

    const juce::ScopedLock sl (replyLock);
    reply = replyBuffer;
    return true;
}

bool Midi::sendSysEx (const juce::Array<juce::uint8>& bytes)
{
    const juce::ScopedLock sl (portLock);

    if (input == nullptr || output == nullptr)
        return false;

    sendLocked (bytes);
    return true;
}

void Midi::sendLocked (const juce::Array<juce::uint8>& bytes)
{
    if (! bytes.isEmpty() && bytes.getFirst() == SysEx::sysExStart)
    {
        output->sendMessageNow (juce::MidiMessage (bytes.getRawDataPointer(), bytes.size()));
        return;
    }

    // createSysExMessage copies from the pointer even for an empty body, so it
    // must never be null.
    const juce::uint8 nothing = 0;
    output->sendMessageNow (juce::MidiMessage::createSysExMessage (bytes.isEmpty() ? &nothing : bytes.getRawDataPointer(), bytes.size()));
}

juce::uint8 Midi::getMidiIdHigh() const
{
    return SysEx::midiIdHigh (midiId);
}

juce::uint8 Midi::getMidiIdLow() const
{
    return SysEx::midiIdLow (midiId);
}

void Midi::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    switch (SysEx::classify (message, midiId))
    {
        case SysEx::Kind::identified:
            identified = true;
            break;

        case SysEx::Kind::dataReply:
        {
            // The buffer is filled before the flag is raised: whoever sees the
            // flag finds the reply in place. A reply that does not fit is
            // dropped whole, so the buffer only ever holds whole replies.
            const juce::ScopedLock sl (replyLock);

            if (replyBuffer.size() + message.getSysExDataSize() > maxReplyBytes)
                break;

            replyBuffer.addArray (message.getSysExData(), message.getSysExDataSize());
            replyReceived = true;
            break;
        }

        case SysEx::Kind::notSysEx:
        case SysEx::Kind::headerMismatch:
        case SysEx::Kind::tooShort:
        case SysEx::Kind::notice:
            break;
    }
}
} // namespace midi
