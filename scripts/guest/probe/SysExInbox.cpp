/*
 * The input callback queues SysEx and signals `arrived`; waitForNext sleeps on that signal, and
 * clear empties the queue so that a following wait sees only later arrivals.
 */
#include "SysExInbox.h"

#include <chrono>

void SysExInbox::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    if (! message.isSysEx())
        return;

    {
        const std::lock_guard<std::mutex> guard (lock);
        messages.push_back (message);
    }

    arrived.notify_one();
}

bool SysExInbox::waitForNext (juce::MidiMessage& message, int timeoutMs)
{
    std::unique_lock<std::mutex> guard (lock);

    // The predicate absorbs spurious wake-ups and returns at once when a message is already
    // queued.
    if (! arrived.wait_for (guard, std::chrono::milliseconds (timeoutMs), [this]
                            { return ! messages.empty(); }))
        return false;

    message = messages.front();
    messages.pop_front();
    return true;
}

void SysExInbox::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    messages.clear();
}
