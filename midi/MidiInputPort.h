#pragma once

#include <juce_core/juce_core.h>

namespace midi
{
/**
    One open MIDI input port. It delivers complete messages to the callback it
    was opened with, on the port service's own input thread, from start()
    until stop() or destruction. Destroying the port closes it; once the
    destructor (or stop()) has returned, the callback is not called again.

    Threads: start, stop and getName are called by the port's owner, one
    thread at a time.
*/
class MidiInputPort
{
public:
    virtual ~MidiInputPort() = default;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual juce::String getName() const = 0;
};
} // namespace midi
