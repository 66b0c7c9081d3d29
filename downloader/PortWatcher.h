#pragma once

#include "midi/MidiIf.h"
#include "protocol/Schedule.h"

#include <atomic>
#include <functional>
#include <juce_audio_devices/juce_audio_devices.h>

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

    Threads: the one thread that uses the link outside a run, the
    downloader's link thread (start, stop and check; portsChanged runs there,
    inside check, and searches at once); isWatching on any. The lists are
    never read on the message thread: JUCE's MIDI clients (ALSA's above all)
    are not safe to use from two threads at once, and the link thread
    searches meanwhile.
*/
class PortWatcher
{
public:
    /** link is not owned and must outlive the watcher. */
    PortWatcher (midi::MidiIf& link, std::function<void()> portsChanged);
    ~PortWatcher();

    /** Takes the lists as they are now as the ones seen last; the checks
        that follow (every checkIntervalMs) compare with them. */
    void start();

    /** No more checks, and none until start is called again. */
    void stop();

    bool isWatching() const noexcept { return watching; }

    /** One comparison, as the link thread makes it each second. The lists are
        taken as seen before portsChanged runs, so a change that happens
        during the search it sets off is caught by the next check. A check
        made from inside portsChanged does nothing: there is never more than
        one search at a time. */
    void check();

    static constexpr int checkIntervalMs = protocol::Schedule::portCheckIntervalMs;

private:
    midi::MidiIf& link;
    const std::function<void()> portsChanged;
    juce::Array<juce::MidiDeviceInfo> seenInputs;
    juce::Array<juce::MidiDeviceInfo> seenOutputs;
    std::atomic<bool> watching { false };
    bool searching = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PortWatcher)
};
} // namespace downloader
