#pragma once

#include "downloader/Schedule.h"
#include "midi/MidiIf.h"

#include <functional>
#include <juce_events/juce_events.h>

namespace downloader
{
/**
    Notices pedals that are plugged in or pulled out while the updater waits
    for one. The MIDI services give no notice of new ports that JUCE passes
    on, so about once a second the input and output port lists (names and
    identifiers) are read and compared with the lists seen last; only when
    they differ is portsChanged called, which searches for the pedal again.
    Reading the lists sends nothing to any device, so an unchanged machine
    costs one listing a second and never a search.

    A pedal that is pulled out and plugged in again between two checks comes
    back under new identifiers, so that counts as a change too.

    Threads: the message thread only (the constructor, the destructor, start,
    stop, check and the timer's callback), so nothing here needs a lock.
    portsChanged runs on the message thread, inside check; in the updater it
    only hands the search to the downloader's link thread, so a check never
    waits for MIDI. Listing the ports waits for no device.
*/
class PortWatcher : private juce::Timer
{
public:
    /** link is not owned and must outlive the watcher. */
    PortWatcher (midi::MidiIf& link, std::function<void()> portsChanged);
    ~PortWatcher() override;

    /** Takes the lists as they are now as the ones seen last and checks them
        every checkIntervalMs from here on. */
    void start();

    /** No more checks, and none until start is called again. */
    void stop();

    bool isWatching() const noexcept { return watching; }

    /** One comparison, as the timer makes it each second. The lists are
        taken as seen before portsChanged runs, so a change that happens
        during the search it sets off is caught by the next check. A check
        that comes while portsChanged is still running (should anything in
        the search let the message loop run) does nothing: there is never
        more than one search at a time. */
    void check();

    static constexpr int checkIntervalMs = Schedule::portCheckIntervalMs;

private:
    void timerCallback() override;

    midi::MidiIf& link;
    const std::function<void()> portsChanged;
    juce::Array<juce::MidiDeviceInfo> seenInputs;
    juce::Array<juce::MidiDeviceInfo> seenOutputs;
    bool watching = false;
    bool searching = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PortWatcher)
};
} // namespace downloader
