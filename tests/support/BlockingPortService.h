#pragma once

#include "midi/MidiPortService.h"

#include <atomic>
#include <functional>
#include <juce_core/juce_core.h>

namespace testsupport
{
/**
    Another port service's ports, with a send that can be made to block the
    way a driver's can (JUCE's WinMM SysEx send waits for the driver without
    a limit): the send chosen by blockSend() does not return until release().
    Everything else goes straight through to the wrapped service.

    Threads: any; the counters are atomic, and the blocked send waits on an
    event of its own.
*/
class BlockingPortService : public midi::MidiPortService
{
public:
    explicit BlockingPortService (midi::MidiPortService& wrapped);

    /** The send of this number (1 for the first on any port, counted from
        now) blocks; 0 blocks none. */
    void blockSend (int number);

    /** Whether a send is blocked now, waiting up to timeoutMs for one to be. */
    bool waitUntilBlocked (int timeoutMs);

    /** Lets a blocked send (and every later one) go through. */
    void release();

    /** The thread that is blocked in the send, or null. */
    juce::Thread::ThreadID blockedThread() const noexcept { return blockedOn.load(); }

    juce::Array<juce::MidiDeviceInfo> getInputDevices() override;
    juce::Array<juce::MidiDeviceInfo> getOutputDevices() override;
    std::unique_ptr<midi::MidiInputPort> openInput (const juce::String& identifier, juce::MidiInputCallback* callback) override;
    std::unique_ptr<midi::MidiOutputPort> openOutput (const juce::String& identifier) override;
    juce::String getDeviceOf (const juce::MidiDeviceInfo& port) const override;
    juce::String getServiceProblem() const override;
    juce::String getPlaceOf (const juce::MidiDeviceInfo& port) const override;

private:
    class Output;
    void send (midi::MidiOutputPort& port, const juce::MidiMessage& message);

    midi::MidiPortService& wrapped;
    std::atomic<int> sends { 0 };
    std::atomic<int> blockAt { 0 };
    std::atomic<bool> released { false };
    std::atomic<juce::Thread::ThreadID> blockedOn { nullptr };
    juce::WaitableEvent blocked { true };
    juce::WaitableEvent goOn { true };
};
} // namespace testsupport
