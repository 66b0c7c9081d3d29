#include "midi/Midi.h"

#include "midi/JuceMidiPortService.h"
#include "midi/PortPairing.h"
#include "midi/RealTimeSleeper.h"
#include "midi/SysEx.h"

#include <functional>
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

bool Midi::openDevice (juce::uint16 newMidiId, const std::vector<PortPair>& ignored)
{
    // The pair held so far is let go first: a port that is opened twice is
    // refused by some drivers, and the search may pick the same pair again.
    closeDevice();
    midiId = newMidiId;

    {
        const juce::ScopedLock sl (portLock);
        answeringPairs.clear();
    }

    const auto inputs = ports.getInputDevices();
    const auto outputs = ports.getOutputDevices();
    const auto identify = SysEx::makeRequest (newMidiId, SysEx::CmdIdentify);

    // Also when no pair was tried at all the link stays closed: a link that
    // was open before the search must not keep the old pair once it failed.
    return askEveryPair (inputs, outputs, ignored, identify);
}

/** The callback of a port opened by the search: it notes whether its own
    pair answered the identify request, and hands everything on to the link
    as the link's own callback would get it. */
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

bool Midi::waitForAnswers (int windowMs, const std::function<bool()>& enough)
{
    for (int waited = 0; waited < windowMs && ! enough(); waited += pollIntervalMs)
    {
        // A close or a signal asks the searching thread to exit; the search
        // then gives up within one poll.
        if (juce::Thread::currentThreadShouldExit())
            return false;

        sleeper.sleep (pollIntervalMs);
    }

    return ! juce::Thread::currentThreadShouldExit();
}

bool Midi::askEveryPair (const juce::Array<juce::MidiDeviceInfo>& inputs,
                         const juce::Array<juce::MidiDeviceInfo>& outputs,
                         const std::vector<PortPair>& ignored,
                         const juce::Array<juce::uint8>& identify)
{
    const auto isIgnored = [&ignored] (const PortPair& candidate)
    {
        for (const auto& pair : ignored)
            if (pair.isSameAs (candidate))
                return true;

        return false;
    };

    struct Candidate
    {
        PortPair pair;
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

    // In the order of the inputs: the order in which the winner is picked.
    // Only the ports of one device make a pair, so an answer on a pedal's
    // input counts for the output that reaches that pedal and no other.
    std::vector<Candidate> candidates;
    std::vector<PortPair> unopened;

    for (const auto& pair : pairsOf (inputs, outputs))
    {
        if (isIgnored (pair))
            continue;

        Candidate c;
        c.pair = pair;
        c.listener = std::make_unique<PairListener> (*this);
        c.in = ports.openInput (pair.input.identifier, c.listener.get());

        if (c.in == nullptr)
        {
            unopened.push_back (pair);
            continue;
        }

        c.in->start();
        c.out = ports.openOutput (pair.output.identifier);

        if (c.out == nullptr)
        {
            unopened.push_back (pair);
            c.close();
            continue;
        }

        candidates.push_back (std::move (c));
    }

    if (candidates.empty())
    {
        const juce::ScopedLock sl (portLock);
        answeringPairs.clear();
        unopenedPairs = std::move (unopened);
        return false;
    }

    const juce::MidiMessage request (identify.getRawDataPointer(), identify.size());
    const auto askAll = [&candidates, &request]
    {
        for (auto& c : candidates)
            c.out->sendMessageNow (request);
    };

    const auto anyAnswered = [&candidates]
    {
        for (const auto& c : candidates)
            if (c.listener->answered)
                return true;

        return false;
    };

    const auto allAnswered = [&candidates]
    {
        for (const auto& c : candidates)
            if (! c.listener->answered)
                return false;

        return true;
    };

    // Every pair is asked at once and they share one window, which lasts
    // until every pair has answered: a second pedal that answers a poll
    // after the first is still counted, so that two are never taken for one.
    askAll();
    bool goOn = waitForAnswers (identifyWaitMs, allAnswered);

    // Only when no pair answered: a pedal that is still starting up, or a
    // loaded machine, can take up to a second to answer. The ports stay
    // open, so an answer to the first request still counts. After the first
    // answer the others get the first round's window to answer as well.
    if (goOn && ! anyAnswered())
    {
        askAll();
        goOn = waitForAnswers (lateIdentifyWaitMs, anyAnswered);

        if (goOn && anyAnswered())
            goOn = waitForAnswers (identifyWaitMs, allAnswered);
    }

    // The first pair in the order among those that answered wins.
    Candidate* chosen = nullptr;
    std::vector<PortPair> answered;

    for (auto& c : candidates)
    {
        if (! c.listener->answered)
            continue;

        answered.push_back (c.pair);

        if (chosen == nullptr)
            chosen = &c;
    }

    if (! goOn)
        chosen = nullptr;

    for (auto& c : candidates)
        if (&c != chosen)
            c.close();

    const juce::ScopedLock sl (portLock);
    answeringPairs = std::move (answered);
    unopenedPairs = std::move (unopened);

    if (chosen == nullptr)
        return false;

    // The link was closed when the search began, so nothing is replaced.
    input = std::move (chosen->in);
    inputListener = std::move (chosen->listener);
    output = std::move (chosen->out);
    deviceName = input->getName();
    openPair = chosen->pair;
    return true;
}

std::vector<PortPair> Midi::pairsOf (const juce::Array<juce::MidiDeviceInfo>& inputs, const juce::Array<juce::MidiDeviceInfo>& outputs) const
{
    return PortPairing::pairByDevice (inputs, outputs, [this] (const juce::MidiDeviceInfo& port)
                                      { return ports.getDeviceOf (port); });
}

std::vector<PortPair> Midi::getPairs() const
{
    return pairsOf (ports.getInputDevices(), ports.getOutputDevices());
}

PortPair Midi::getOpenPair() const
{
    const juce::ScopedLock sl (portLock);
    return openPair;
}

std::vector<PortPair> Midi::getAnsweringPairs() const
{
    const juce::ScopedLock sl (portLock);
    return answeringPairs;
}

std::vector<PortPair> Midi::getUnopenedPairs() const
{
    const juce::ScopedLock sl (portLock);
    return unopenedPairs;
}

juce::String Midi::getServiceProblem() const { return ports.getServiceProblem(); }

// Both ports of a pair are one device's, so the input tells for both.
juce::String Midi::getPlaceOf (const PortPair& pair) const { return ports.getPlaceOf (pair.input); }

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
        openPair = {};
        closingInput = std::move (input);
        closingListener = std::move (inputListener);
        closingOutput = std::move (output);
    }

    // The input goes first: once its destructor has returned no callback is
    // running, so the callback it calls can go.
    closingInput.reset();
    closingListener.reset();
    closingOutput.reset();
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

    while (! replyReceived && pollsLeft > 0 && ! juce::Thread::currentThreadShouldExit())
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

        // Identify answers are counted by the search's own callbacks.
        case SysEx::Kind::identified:
        case SysEx::Kind::notSysEx:
        case SysEx::Kind::headerMismatch:
        case SysEx::Kind::tooShort:
        case SysEx::Kind::notice:
        case SysEx::Kind::echo:
        case SysEx::Kind::shortReply:
            break;
    }
}
} // namespace midi
