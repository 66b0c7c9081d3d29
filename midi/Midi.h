#pragma once

#include "midi/MidiIf.h"
#include "midi/MidiPortService.h"
#include "midi/Sleeper.h"

#include <atomic>
#include <juce_audio_devices/juce_audio_devices.h>
#include <memory>

namespace midi
{
/**
    The one object that holds the pedal's MIDI port pair.

    openDevice tries every pair of input and output ports with exactly the
    same name, inputs in the outer loop and outputs in the inner one: it opens
    the pair, sends one identify request, waits 300 ms and keeps the first pair
    whose pedal answered with the expected MIDI id. Pairs that cannot be opened
    or stay silent are closed and skipped. When no pair answered, every pair
    is opened and asked once more, all at once, and they share one wait of up
    to lateIdentifyWaitMs, polled, for a pedal that answers slowly; the first
    pair in the same order among those that answered is kept.

    How long openDevice holds its thread (the message thread): 300 ms for
    each pair of equally named ports tried before the pedal answers; when
    none answers in time, at most lateIdentifyWaitMs (1.2 s) more, or as long
    as a slow pedal takes to answer. Without any such pair it returns at once.

    Incoming MIDI is sorted in handleIncomingMidiMessage: an identify reply
    sets a flag, erase and package notices are dropped, and the first other
    reply with the right header that comes while sendAndReceive waits, if it
    has at most maxReplyBytes data bytes, becomes the reply. Everything else
    is dropped, so the buffer never holds more than one reply.

    Threads:
    - openDevice: the message thread.
    - getDeviceName, getPortLists: the message thread, or the downloader's
      worker while it sends the image and nothing else uses the link.
    - closeDevice, sendSysEx, sendAndReceive: the downloader's worker thread or
      the message thread, one call at a time (the downloader never overlaps
      them); the ports are under portLock all the same, so an overlap cannot
      touch a port that is being destroyed. portLock is never held across a
      send: a send that blocks in the driver holds a reference to its port
      instead, so closeDevice never waits for it.
    - handleIncomingMidiMessage: the port service's input thread.
    - getMidiIdHigh, getMidiIdLow: any thread.

    Shared state: midiId, identified, replyReceived and awaitingReply are
    atomic; the reply buffer, and the changes of replyReceived and
    awaitingReply that go with it, are under replyLock, written by the input
    thread and emptied and copied by the waiting thread, so a reply that
    arrives during the copy waits for it. deviceName and the ports are under portLock. The input
    thread never takes portLock; portLock may be held while waiting for the
    input thread to leave the callback (closing the input), never the other
    way round.
*/
class Midi : public juce::MidiInputCallback
    , public MidiIf
{
public:
    /** The shipped link: the operating system's ports through JUCE, real sleeps. */
    Midi();

    /** A link on other ports and another clock, for tests and the demo. Both
        are borrowed and must outlive the link. */
    Midi (MidiPortService& portService, Sleeper& sleeper);

    /** Closes the ports like closeDevice. */
    ~Midi() override;

    bool openDevice (juce::uint16 midiId) override;
    void closeDevice() override;
    void getDeviceName (juce::String& name) const override;
    bool sendAndReceive (const juce::Array<juce::uint8>& request, juce::Array<juce::uint8>& reply, int maxPolls) override;
    bool sendSysEx (const juce::Array<juce::uint8>& bytes) override;
    void getPortLists (juce::Array<juce::MidiDeviceInfo>& inputs, juce::Array<juce::MidiDeviceInfo>& outputs) const override;
    juce::uint8 getMidiIdHigh() const override;
    juce::uint8 getMidiIdLow() const override;

    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    /** Bytes held in the reply buffer now: 0 while no request waits, at most
        maxReplyBytes while one does, whatever the pedal sends. Any thread. */
    int getBufferedReplySize() const;

    /** How long a port pair's pedal has to answer the identify request. */
    static constexpr int identifyWaitMs = 300;
    /** How long all pairs together get in the late round, when no pair
        answered in identifyWaitMs: a pedal may take up to a second. */
    static constexpr int lateIdentifyWaitMs = 1200;
    /** The most SysEx data bytes (header, command and payload) a reply may
        have; a longer one is dropped. The longest answer the updater asks
        for, the revision, has 11. */
    static constexpr int maxReplyBytes = 64;
    /** Period of sendAndReceive's polls. */
    static constexpr int pollIntervalMs = 10;

private:
    Midi (std::unique_ptr<MidiPortService> ownedPortService, std::unique_ptr<Sleeper> ownedSleeper);

    class PairListener;

    /** Opens one pair, asks it to identify and waits identifyWaitMs. True
        leaves it open. */
    bool tryPair (const juce::MidiDeviceInfo& in, const juce::MidiDeviceInfo& out, const juce::Array<juce::uint8>& identify);

    /** The late round: every pair opened and asked together, one wait of up
        to lateIdentifyWaitMs. True leaves the first that answered open. */
    bool askEveryPairAtOnce (const juce::Array<juce::MidiDeviceInfo>& inputs,
                             const juce::Array<juce::MidiDeviceInfo>& outputs,
                             const juce::Array<juce::uint8>& identify);

    /** Puts the bytes on the wire as one message, without portLock: the
        caller holds its own reference to the port. */
    static void sendOn (MidiOutputPort& port, const juce::Array<juce::uint8>& bytes);

    std::unique_ptr<MidiPortService> ownedPorts;
    std::unique_ptr<Sleeper> ownedSleeper;
    MidiPortService& ports;
    Sleeper& sleeper;

    std::atomic<juce::uint16> midiId { 0 };
    std::atomic<bool> identified { false };
    std::atomic<bool> replyReceived { false };
    std::atomic<bool> awaitingReply { false }; // a sendAndReceive is polling

    juce::CriticalSection replyLock;
    juce::Array<juce::uint8> replyBuffer; // replyLock; one reply, at most maxReplyBytes

    juce::CriticalSection portLock;
    juce::String deviceName; // portLock
    std::unique_ptr<MidiInputPort> input; // portLock
    // The callback of an input opened in the late round; destroyed after the
    // input. Empty when the input calls this link directly. portLock.
    std::unique_ptr<juce::MidiInputCallback> inputListener;
    // Shared with a send in progress, which may outlast a close: the port
    // goes when the last of the two lets go. portLock.
    std::shared_ptr<MidiOutputPort> output;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Midi)
};
} // namespace midi
