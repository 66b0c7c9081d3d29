#pragma once

#include "pedal/PedalCore.h"
#include "pedal/SimClock.h"

#include <functional>
#include <juce_audio_devices/juce_audio_devices.h>
#include <memory>

namespace pedal
{
/**
    A Rova38 on the operating system's MIDI service: a PedalCore behind a
    virtual input and output port of one name (juce::MidiInput and
    juce::MidiOutput::createNewDevice), in real time. Other programs, the
    updater among them, see it as they would see the pedal's USB-MIDI ports.

    Constructing it switches the pedal on; its ports appear a moment later on
    its clock's thread. A restart closes both ports and, after the pedal's
    reboot time, makes new ones under the application's name (unless its
    options keep the ports through the restart). Destroying it
    closes whatever ports it has and drops what it still had scheduled.

    Threads: construct, query and destroy it on one thread of the caller's.
    Incoming MIDI arrives on JUCE's MIDI input thread; answers, port changes
    and log lines happen on the clock's thread, the log also on the input
    thread. The core and the port pointers are under lock; ports are made
    and destroyed only on the clock's thread (and in the destructor, after
    the clock has dropped this pedal's events), never while lock is held,
    because JUCE's input thread holds its own lock while it calls in here.
*/
class OsMidiPedal : private juce::MidiInputCallback
{
public:
    /** Gets one line per thing that happened; called on the clock's thread
        and on JUCE's MIDI input thread, one line at a time per thread. */
    using Log = std::function<void (const juce::String&)>;

    struct Status
    {
        bool portsFailed = false; ///< the service refused to make its ports
        bool present = false;
        bool flashed = false;
        juce::int64 flashedAtMs = 0;
        /** Revision requests answered since the last flash. */
        int revisionRepliesSinceFlash = 0;
        juce::int64 lastMessageAtMs = -1;
    };

    OsMidiPedal (PedalOptions options, Log log);
    ~OsMidiPedal() override;

    Status getStatus() const;
    PedalReport getReport() const;

    /** Milliseconds since the pedal was switched on. */
    juce::int64 now() const { return clock.now(); }

private:
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    void perform (const PedalCore::Actions& actions, int incarnation);
    void carryOut (const PedalCore::Action& action, int incarnation);
    void plugIn (const juce::String& name);
    void pullPlug();
    /** Passes a line to the log, stamped with the pedal's time. */
    void say (const juce::String& line) const;

    SimClock clock { SimClock::Mode::realTime };
    const Log log;

    // Everything below is under lock.
    juce::CriticalSection lock;
    PedalCore core;
    std::unique_ptr<juce::MidiInput> input;
    std::unique_ptr<juce::MidiOutput> output;
    int incarnation = 0; // counts port changes: an answer meant for ports that are gone is not sent on new ones
    bool dead = false;
    Status status;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OsMidiPedal)
};
} // namespace pedal
