#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <condition_variable>
#include <deque>
#include <mutex>

/** Collects the SysEx messages that arrive on a MIDI input and hands them to
    a waiting thread in arrival order.

    Threads: handleIncomingMidiMessage is called on JUCE's MIDI input thread;
    waitForNext and clear may be called from any one other thread. The queue is
    guarded by `lock`.
*/
class SysExInbox final : public juce::MidiInputCallback
{
public:
    SysExInbox() = default;

    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    /** Takes the oldest waiting SysEx message into `message`; false if none
        arrived within `timeoutMs`. */
    bool waitForNext (juce::MidiMessage& message, int timeoutMs);

    void clear();

private:
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<juce::MidiMessage> messages;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SysExInbox)
};
