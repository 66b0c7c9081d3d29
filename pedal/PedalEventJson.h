#pragma once

#include "pedal/PedalEventText.h"

#include <juce_core/juce_core.h>

namespace pedal
{
/**
    The pedal program's event stream: one JSON object per line, for the
    programs that drive the pedal and wait on what it did (the end-to-end
    runner, the demo, the bench). Every object has "event" (a stable name)
    and "atMs" (the pedal's clock); the names and fields are what those
    readers rely on, so they change only with them:

    - "ports-up": name, and input and output (a port's identifier) or usb
    - "ports-gone", "ports-failed" (why)
    - "identify", "revision": answered (bool), requests (how many so far)
    - "erase": eraseMs, attempt (its index, from 1)
    - "data": index (from 1), blocksAccepted, and fault ("lost", "damaged",
      "out of order") or unplugged (with replugAfterMs) when it had one;
      only every hundredth message when nothing happened to it
    - "finish": flashed (true), revision, attempt
    - "finish-refused": reason, attempt
    - "ignored": bytes (hex of the first eight)
    - "ended": reason, exitCode

    Every message event also carries received (messages that reached the
    pedal so far).

    Threads: any thread; it holds no state of its own.
*/
class PedalEventJson
{
public:
    /** The event one message was, read from the report before and after;
        void when it is not worth a line (most data messages). */
    static juce::var describe (const PedalEventText::Before& before, const PedalReport& after, const PedalOptions& options, const PedalCore::Bytes& message);

    /** Ports up on the machine's MIDI service, with their identifiers. */
    static juce::var portsUp (const juce::String& name, const juce::String& input, const juce::String& output);
    /** Ports up as a USB gadget: the port the host sees and the raw device. */
    static juce::var usbPortsUp (const juce::String& name, const juce::String& hostPort, const juce::String& rawMidi);
    static juce::var portsGone();
    static juce::var portsFailed (const juce::String& why);
    static juce::var ended (const juce::String& reason, int exitCode);

    /** The event as one line of JSON, stamped with the pedal's time. */
    static juce::String toLine (const juce::var& event, juce::int64 atMs);

private:
    static juce::DynamicObject::Ptr named (const char* name);
};
} // namespace pedal
