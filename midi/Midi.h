#pragma once

#include "midi/MidiIf.h"
#include "midi/MidiPortService.h"
#include "midi/Sleeper.h"
#include "protocol/Schedule.h"

#include <atomic>
#include <functional>
#include <juce_audio_devices/juce_audio_devices.h>
#include <memory>
#include <vector>

namespace midi
{
/**
    The one object that holds the pedal's MIDI port pair.

    openDevice lets go of the pair held so far, opens every pair of an input
    and an output port of one device and exactly the same name (PortPairing)
    and sends each one identify request, all at once. They share one window
    of identifyWaitMs, polled every pollIntervalMs, which ends early only
    when every pair has answered: a second pedal that answers a little after
    the first is counted, so that two pedals are never taken for one. When
    no pair answered in the window, every pair is asked once more and they
    share one more wait of up to lateIdentifyWaitMs for a pedal that answers
    slowly; after its first answer the others get identifyWaitMs more. The
    first pair in the order among those that answered is kept; the others
    are closed, and so are pairs that cannot be opened. getAnsweringPairs
    tells every pair that had answered when the wait ended.

    How long openDevice holds its thread: identifyWaitMs (300 ms) when the
    pedal answers in time and another pair does not, whatever the number of
    pairs; when none answers in time, at most lateIdentifyWaitMs (1.2 s) and
    identifyWaitMs more. Without any
    pair it returns at once. Each poll first looks whether the calling
    juce::Thread has been asked to exit (a close, a signal): then the search
    gives up within one poll, and so do sendAndReceive's polls.

    Incoming MIDI is sorted in handleIncomingMidiMessage: erase and package
    notices are dropped, identify answers count only for the search's own
    callbacks, echoes of our own requests and replies too short to carry a
    revision are skipped, and the first other reply with the right header
    that comes while sendAndReceive waits, if it has at most maxReplyBytes
    data bytes, becomes the reply. Everything else is dropped, so the buffer
    never holds more than one reply.

    Threads:
    - openDevice, closeDevice, sendSysEx, sendAndReceive: one thread at a time,
      never the message thread: in the updater the downloader's link thread
      before and after a run, its worker during one (the downloader never
      lets the two overlap). The ports are under portLock all the same, so an
      overlap cannot touch a port that is being destroyed. The destructor
      closes the ports on whichever thread destroys the link, once the
      downloader's threads have ended.
    - getDeviceName, getPortLists, getAnsweringPairs, getUnopenedPairs,
      getServiceProblem, getPlaceOf: any thread.
    - handleIncomingMidiMessage: the port service's input thread.
    - getMidiIdHigh, getMidiIdLow: any thread.

    Shared state: midiId, replyReceived and awaitingReply are atomic; the
    reply buffer, and the changes of replyReceived and awaitingReply that go
    with it, are under replyLock, written by the input thread and emptied and
    copied by the waiting thread, so a reply that arrives during the copy
    waits for it. deviceName, openPair, answeringPairs, unopenedPairs and the
    ports are under portLock. The input thread never takes portLock;
    portLock may be held while waiting for the input thread to leave the
    callback (closing the input), never the other way round.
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

    using MidiIf::openDevice;
    bool openDevice (juce::uint16 midiId, const std::vector<PortPair>& ignored) override;
    std::vector<PortPair> getAnsweringPairs() const override;
    std::vector<PortPair> getUnopenedPairs() const override;
    juce::String getServiceProblem() const override;
    juce::String getPlaceOf (const PortPair& pair) const override;
    void closeDevice() override;
    void getDeviceName (juce::String& name) const override;
    PortPair getOpenPair() const override;
    std::vector<PortPair> getPairs() const override;
    bool sendAndReceive (const juce::Array<juce::uint8>& request, juce::Array<juce::uint8>& reply, int maxPolls) override;
    bool sendSysEx (const juce::Array<juce::uint8>& bytes) override;
    void getPortLists (juce::Array<juce::MidiDeviceInfo>& inputs, juce::Array<juce::MidiDeviceInfo>& outputs) const override;
    juce::uint8 getMidiIdHigh() const override;
    juce::uint8 getMidiIdLow() const override;

    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    /** Bytes held in the reply buffer now: 0 while no request waits, at most
        maxReplyBytes while one does, whatever the pedal sends. Any thread. */
    int getBufferedReplySize() const;

    /** The identify rounds' windows (see Schedule). */
    static constexpr int identifyWaitMs = protocol::Schedule::identifyWaitMs;
    static constexpr int lateIdentifyWaitMs = protocol::Schedule::lateIdentifyWaitMs;
    /** The most SysEx data bytes (header, command and payload) a reply may
        have; a longer one is dropped. The longest answer the updater asks
        for, the revision, has 11. */
    static constexpr int maxReplyBytes = 64;
    /** Period of sendAndReceive's polls. */
    static constexpr int pollIntervalMs = protocol::Schedule::replyPollMs;

private:
    Midi (std::unique_ptr<MidiPortService> ownedPortService, std::unique_ptr<Sleeper> ownedSleeper);

    class PairListener;

    /** Both rounds of the search over every equally named pair. True
        leaves the first pair in the order that answered open. */
    bool askEveryPair (const juce::Array<juce::MidiDeviceInfo>& inputs,
                       const juce::Array<juce::MidiDeviceInfo>& outputs,
                       const std::vector<PortPair>& ignored,
                       const juce::Array<juce::uint8>& identify);

    /** The pairs of these lists, by the port service's devices. */
    std::vector<PortPair> pairsOf (const juce::Array<juce::MidiDeviceInfo>& inputs, const juce::Array<juce::MidiDeviceInfo>& outputs) const;

    /** Polls until enough() or windowMs have passed; false when the calling
        thread was asked to exit meanwhile. */
    bool waitForAnswers (int windowMs, const std::function<bool()>& enough);

    /** Puts the bytes on the wire as one message, without portLock: the
        caller holds its own reference to the port. */
    static void sendOn (MidiOutputPort& port, const juce::Array<juce::uint8>& bytes);

    std::unique_ptr<MidiPortService> ownedPorts;
    std::unique_ptr<Sleeper> ownedSleeper;
    MidiPortService& ports;
    Sleeper& sleeper;

    std::atomic<juce::uint16> midiId { 0 };
    std::atomic<bool> replyReceived { false };
    std::atomic<bool> awaitingReply { false }; // a sendAndReceive is polling

    juce::CriticalSection replyLock;
    juce::Array<juce::uint8> replyBuffer; // replyLock; one reply, at most maxReplyBytes

    juce::CriticalSection portLock;
    juce::String deviceName; // portLock
    PortPair openPair; // portLock
    std::vector<PortPair> answeringPairs; // portLock; of the last search
    std::vector<PortPair> unopenedPairs; // portLock; of the last search
    std::unique_ptr<MidiInputPort> input; // portLock
    // The callback of the input the search opened; destroyed after the
    // input. portLock.
    std::unique_ptr<juce::MidiInputCallback> inputListener;
    // Shared with a send in progress, which may outlast a close: the port
    // goes when the last of the two lets go. portLock.
    std::shared_ptr<MidiOutputPort> output;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Midi)
};
} // namespace midi
