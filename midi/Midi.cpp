#include "midi/Midi.h"

#include "midi/JuceMidiPortService.h"
#include "midi/RealTimeSleeper.h"
#include "midi/SysEx.h"

#include <vector>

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

    // A pedal that answers in time is found here, at the usual pace.
    for (const auto& in : inputs)
        for (const auto& out : outputs)
            if (in.name == out.name && tryPair (in, out, identify))
                return true;

    // Only when no pair answered: a pedal that is still starting up, or a
    // loaded machine, can take up to a second to answer.
    if (askEveryPairAtOnce (inputs, outputs, identify))
        return true;

    // Also when no pair was tried at all: a link that was open before the
    // search must not keep the old pair once the search has failed.
    closeDevice();
    return false;
}

/** The callback of a port opened in the late round: it notes whether its
    own pair answered the identify request, and hands everything on to the
    link as the link's own callback would get it. */
class Midi::PairListener : public juce::MidiInputCallback
{
public:
    explicit PairListener (Midi& linkToTell)
        : link (linkToTell) {}

    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
    {
        if (SysEx::classify (message, link.midiId) == SysEx::Kind::identified)
            answered = true;

        link.handleIncomingMidiMessage (source, message);
    }

    std::atomic<bool> answered { false };

private:
    Midi& link;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PairListener)
};

bool Midi::askEveryPairAtOnce (const juce::Array<juce::MidiDeviceInfo>& inputs,
                               const juce::Array<juce::MidiDeviceInfo>& outputs,
                               const juce::Array<juce::uint8>& identify)
{
    struct Candidate
    {
        std::unique_ptr<PairListener> listener;
        std::unique_ptr<MidiInputPort> in;
        std::unique_ptr<MidiOutputPort> out;

        // The input goes before the callback it calls.
        void close()
        {
            if (in != nullptr)
                in->stop();

            in.reset();
            listener.reset();
            out.reset();
        }
    };

    std::vector<Candidate> candidates;
    const juce::MidiMessage request (identify.getRawDataPointer(), identify.size());

    for (const auto& i : inputs)
    {
        for (const auto& o : outputs)
        {
            if (i.name != o.name)
                continue;

            Candidate c;
            c.listener = std::make_unique<PairListener> (*this);
            c.in = ports.openInput (i.identifier, c.listener.get());

            if (c.in == nullptr)
                continue;

            c.in->start();
            c.out = ports.openOutput (o.identifier);

            if (c.out == nullptr)
            {
                c.close();
                continue;
            }

            c.out->sendMessageNow (request);
            candidates.push_back (std::move (c));
        }
    }

    // One wait for all of them, polled: a slow pedal holds the message thread
    // no longer than it takes to answer, and silent pairs cost it once.
    const auto anyAnswered = [&candidates]
    {
        for (const auto& c : candidates)
            if (c.listener->answered)
                return true;

        return false;
    };

    if (! candidates.empty())
        for (int waited = 0; waited < lateIdentifyWaitMs && ! anyAnswered(); waited += pollIntervalMs)
            sleeper.sleep (pollIntervalMs);

    // The first pair in the usual order among those that answered wins.
    Candidate* chosen = nullptr;

    for (auto& c : candidates)
        if (chosen == nullptr && c.listener->answered)
            chosen = &c;

    for (auto& c : candidates)
        if (&c != chosen)
            c.close();

    if (chosen == nullptr)
        return false;

    std::unique_ptr<MidiInputPort> previousInput;
    std::unique_ptr<juce::MidiInputCallback> previousListener;
    std::shared_ptr<MidiOutputPort> previousOutput;

    {
        const juce::ScopedLock sl (portLock);
        previousInput = std::exchange (input, std::move (chosen->in));
        previousListener = std::exchange (inputListener, std::move (chosen->listener));
        previousOutput = std::exchange (output, std::move (chosen->out));
        deviceName = input->getName();
    }

    previousInput.reset();
    previousListener.reset();
    previousOutput.reset();
    return true;
}

bool Midi::tryPair (const juce::MidiDeviceInfo& in, const juce::MidiDeviceInfo& out, const juce::Array<juce::uint8>& identify)
{
    // Each candidate replaces the ports held before; the old ones are
    // closed by their destructors outside the lock.
    std::unique_ptr<MidiInputPort> previousInput;
    std::unique_ptr<juce::MidiInputCallback> previousListener;
    std::shared_ptr<MidiOutputPort> previousOutput;
    std::shared_ptr<MidiOutputPort> sender;
    bool opened = false;

    {
        const juce::ScopedLock sl (portLock);
        previousInput = std::exchange (input, ports.openInput (in.identifier, this));
        previousListener = std::move (inputListener);

        if (input != nullptr)
        {
            input->start();
            previousOutput = std::exchange (output, ports.openOutput (out.identifier));

            if (output != nullptr)
            {
                sender = output;
                opened = true;
            }
            else
            {
                input->stop();
            }
        }
    }

    previousInput.reset();
    previousListener.reset();
    previousOutput.reset();

    if (! opened)
    {
        closeDevice();
        return false;
    }

    sendOn (*sender, identify);
    sender.reset();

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
    std::unique_ptr<juce::MidiInputCallback> closingListener;
    std::shared_ptr<MidiOutputPort> closingOutput;

    {
        const juce::ScopedLock sl (portLock);
        deviceName.clear();
        closingInput = std::move (input);
        closingListener = std::move (inputListener);
        closingOutput = std::move (output);
    }

    // The input goes first: once its destructor has returned no callback is
    // running, so clearing the flag afterwards cannot be undone by a late reply.
    closingInput.reset();
    closingListener.reset();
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
        awaitingReply = true;
    }

    sendSysEx (request);

    auto pollsLeft = juce::jmax (0, maxPolls);

    while (! replyReceived && pollsLeft > 0)
    {
        --pollsLeft;
        sleeper.sleep (pollIntervalMs);
    }

    const juce::ScopedLock sl (replyLock);
    awaitingReply = false;

    // A reply that shows up only after the last sleep is too late.
    const bool answered = replyReceived && pollsLeft > 0;

    if (answered)
        reply = replyBuffer;

    replyBuffer.clear();
    return answered;
}

bool Midi::sendSysEx (const juce::Array<juce::uint8>& bytes)
{
    std::shared_ptr<MidiOutputPort> sender;

    {
        const juce::ScopedLock sl (portLock);

        if (input == nullptr || output == nullptr)
            return false;

        sender = output;
    }

    // Outside the lock: a driver's send may block (WinMM's SysEx send waits
    // for the driver without a limit), and a close must not wait behind it.
    // The port lives on until this send has returned.
    sendOn (*sender, bytes);
    return true;
}

void Midi::sendOn (MidiOutputPort& port, const juce::Array<juce::uint8>& bytes)
{
    if (! bytes.isEmpty() && bytes.getFirst() == SysEx::sysExStart)
    {
        port.sendMessageNow (juce::MidiMessage (bytes.getRawDataPointer(), bytes.size()));
        return;
    }

    // createSysExMessage copies from the pointer even for an empty body, so it
    // must never be null.
    const juce::uint8 nothing = 0;
    port.sendMessageNow (juce::MidiMessage::createSysExMessage (bytes.isEmpty() ? &nothing : bytes.getRawDataPointer(), bytes.size()));
}

juce::uint8 Midi::getMidiIdHigh() const
{
    return SysEx::midiIdHigh (midiId);
}

juce::uint8 Midi::getMidiIdLow() const
{
    return SysEx::midiIdLow (midiId);
}

int Midi::getBufferedReplySize() const
{
    const juce::ScopedLock sl (replyLock);
    return replyBuffer.size();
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
            const auto size = message.getSysExDataSize();
            const juce::ScopedLock sl (replyLock);

            // Only the first reply to a waiting request is kept, and only one
            // of a size that any answer of the pedal can have: a pedal that
            // chatters can neither grow the buffer nor mix a second reply
            // into the one that is decoded.
            if (! awaitingReply || replyReceived || size > maxReplyBytes)
                break;

            // The buffer is filled before the flag is raised: whoever sees the
            // flag finds the reply in place.
            replyBuffer.addArray (message.getSysExData(), size);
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
