#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace midi
{
/**
    One open MIDI output port. Destroying it closes the port.

    Threads: called by the port's owner, one thread at a time.
*/
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;

    /** Sends at once, without scheduling. */
    virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
};
} // namespace midi
