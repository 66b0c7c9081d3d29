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
    or stay silent are closed and skipped.

    Incoming MIDI is sorted in handleIncomingMidiMessage: an identify reply
    sets a flag, erase and package notices are dropped, any other reply with
    the right header is appended to the reply buffer that sendAndReceive polls,
    unless it would take the buffer past maxReplyBytes: then it is dropped whole.

    Threads:
    - openDevice, getDeviceName, getPortLists: the message thread.
    - closeDevice, sendSysEx, sendAndReceive: the downloader's worker thread or
      the message thread, one call at a time (the downloader never overlaps
      them); the ports are under portLock all the same, so an overlap cannot
      touch a port that is being destroyed.
    - handleIncomingMidiMessage: the port service's input thread.
    - getMidiIdHigh, getMidiIdLow: any thread.

    Shared state: midiId, identified and replyReceived are atomic; the reply
    buffer is under replyLock, written by the input thread and emptied and
    copied by the waiting thread, so a reply that arrives during the copy
    waits for it. deviceName and the ports are under portLock. The input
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

    /** How long a port pair's pedal has to answer the identify request. */
    static constexpr int identifyWaitMs = 300;
    /** Period of sendAndReceive's polls. */
    static constexpr int pollIntervalMs = 10;
    /** The most the reply buffer holds. The pedal's revision reply is 13
        bytes; whatever else shares the port (a faulty boot loader, another
        program) must not make the updater's memory grow without end. */
    static constexpr int maxReplyBytes = 4096;

private:
    Midi (std::unique_ptr<MidiPortService> ownedPortService, std::unique_ptr<Sleeper> ownedSleeper);

    /** Puts the bytes on the wire as one message; call with portLock held. */
    void sendLocked (const juce::Array<juce::uint8>& bytes);

    std::unique_ptr<MidiPortService> ownedPorts;
    std::unique_ptr<Sleeper> ownedSleeper;
    MidiPortService& ports;
    Sleeper& sleeper;

    std::atomic<juce::uint16> midiId { 0 };
    std::atomic<bool> identified { false };
    std::atomic<bool> replyReceived { false };

    juce::CriticalSection replyLock;
    juce::Array<juce::uint8> replyBuffer; // replyLock

    juce::CriticalSection portLock;
    juce::String deviceName; // portLock
    std::unique_ptr<MidiInputPort> input; // portLock
    std::unique_ptr<MidiOutputPort> output; // portLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Midi)
};
} // namespace midi
