#pragma once

#include "pedal/PedalCore.h"
#include "pedal/SimClock.h"

#include <functional>

namespace pedal
{
/**
    What the pedal program's two pedals (OsMidiPedal on the MIDI service's
    virtual ports, UsbMidiPedal as a USB gadget) have in common: a PedalCore
    on a real-time clock, the status the program's wait loop watches, the
    log, and the bookkeeping around the core. A subclass adds the transport:
    it brings ports up under a name, takes them down, sends an answer's bytes
    and hands every received SysEx message to receive.

    The subclass calls powerOn at the end of its constructor, once its
    transport can take the core's first actions, and powerOff first thing in
    its destructor, before it takes its ports down for the last time; the
    transport hooks are not called after powerOff has returned.

    Threads: construct, query and destroy it on one thread of the caller's.
    The core's actions are carried out on the clock's thread (plugIn and
    pullPlug without lock held, sendLocked under it); the subclass's
    receiving thread passes messages in under lock. The core, status, dead
    and incarnation are under lock.
*/
class PedalHost
{
public:
    /** Gets one line per thing that happened; called on the clock's thread
        and on the subclass's receiving thread, one line at a time per thread. */
    using Log = std::function<void (const juce::String&)>;
    /** Gets one JSON line per event (see PedalEventJson), on the same
        threads as the log; may be empty. */
    using Events = std::function<void (const juce::String&)>;

    /** What one received message is worth: a log line and an event, either
        of them empty. */
    struct Said
    {
        juce::StringArray lines;
        juce::Array<juce::var> events;
    };

    struct Status
    {
        bool portsFailed = false; ///< the transport could not make its ports
        bool present = false;
        bool flashed = false;
        juce::int64 flashedAtMs = 0;
        /** Revision requests answered since the last flash. */
        int revisionRepliesSinceFlash = 0;
        juce::int64 lastMessageAtMs = -1;
    };

    virtual ~PedalHost();

    Status getStatus() const;
    PedalReport getReport() const;

    /** Milliseconds since the pedal was switched on. */
    juce::int64 now() const { return clock.now(); }

protected:
    /** portsGoneLine is logged each time the core pulls the plug. */
    PedalHost (PedalOptions options, Log log, Events events, juce::String portsGoneLine);

    /** Switches the core on and schedules its first actions. */
    void powerOn();

    /** Marks the pedal dead and drops (and, off the clock's thread, waits
        out) what it still had scheduled. */
    void powerOff();

    /** Clock's thread, lock not held: makes the ports under name, then
        either counts them in with portsChanged or reports failed. */
    virtual void plugIn (const juce::String& name) = 0;

    /** Clock's thread (and the subclass's destructor after powerOff), lock
        not held: takes the ports down, counting it with portsChanged. */
    virtual void pullPlug() = 0;

    /** Clock's thread, under lock, only while the ports the request came in
        on are still up: sends one answer. */
    virtual void sendLocked (const PedalCore::Bytes& message) = 0;

    /** Under lock: passes one received SysEx message to the core (at the
        time nowMs), adds the core's actions to actions and the log line and
        event it is worth, if any, to said, and keeps status up to date. */
    void receiveLocked (const PedalCore::Bytes& message, juce::int64 nowMs, PedalCore::Actions& actions, Said& said);

    /** Lock not held: schedules what the core asked for on the ports of
        incarnation, then logs what was said. */
    void performAndSay (const PedalCore::Actions& actions, int incarnation, const Said& said);

    /** Under lock: the ports have come up (present) or gone; answers still
        scheduled for the old ones are not sent. */
    void portsChanged (bool present);

    /** Lock not held: the ports could not be made; logs why, and tells it. */
    void failed (const juce::String& why);

    /** Passes a line to the log, stamped with the pedal's time. */
    void say (const juce::String& line) const;

    /** Passes an event to the event stream, stamped with the pedal's time. */
    void tell (const juce::var& event) const;

private:
    void perform (const PedalCore::Actions& actions, int incarnation);
    /** Clock's thread: one unasked reply, if the ports are up, and the next
        one scheduled while the pedal lives. */
    void chatter();
    void carryOut (const PedalCore::Action& action, int incarnation);

    SimClock clock { SimClock::Mode::realTime };
    const Log log;
    const Events events;
    const juce::String portsGoneLine;

protected:
    // Everything below is under lock, and so is the subclass's transport state.
    juce::CriticalSection lock;
    bool dead = false;
    int incarnation = 0; // counts port changes: an answer meant for ports that are gone is not sent on new ones

private:
    PedalCore core;
    Status status;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PedalHost)
};
} // namespace pedal
