#include "pedal/PedalHost.h"

#include "pedal/PedalEventJson.h"
#include "pedal/PedalEventText.h"

namespace pedal
{
PedalHost::PedalHost (PedalOptions options, Log l, Events e, juce::String goneLine)
    : log (std::move (l))
    , events (std::move (e))
    , portsGoneLine (std::move (goneLine))
    , core (std::move (options))
{
}

PedalHost::~PedalHost()
{
    // The subclass must have called powerOff: a clock event still running
    // now would call into a transport that has already been destroyed.
    jassert (dead);
}

void PedalHost::powerOn()
{
    PedalCore::Actions actions;
    int current = 0;

    {
        const juce::ScopedLock sl (lock);
        actions = core.powerOn (clock.now());
        current = incarnation;
    }

    perform (actions, current);

    // The core's options are const, so they can be read here without the lock.
    if (core.getOptions().replyFloodMs > 0)
        clock.schedule (this, core.getOptions().replyFloodMs, [this]
                        { chatter(); });
}

void PedalHost::chatter()
{
    const juce::ScopedLock sl (lock);

    if (dead)
        return;

    // Only the reply depends on the ports being up; the next round is scheduled either way, so
    // chatter resumes when the ports return.
    if (status.present)
        if (const auto message = core.chatter (clock.now()); ! message.empty())
            sendLocked (message);

    // Scheduled while the lock is still held: powerOff either sets dead first, and this round
    // stops above, or finds this event in the clock and cancels it.
    clock.schedule (this, core.getOptions().replyFloodMs, [this]
                    { chatter(); });
}

void PedalHost::powerOff()
{
    {
        const juce::ScopedLock sl (lock);
        dead = true;
    }

    // Called without the lock, because it may wait for a running event that itself needs the lock.
    clock.cancelAll (this);
}

void PedalHost::perform (const PedalCore::Actions& actions, int current)
{
    // Each event copies its action, since the list may be gone by the time the event runs.
    for (const auto& a : actions)
        clock.scheduleAt (this, a.timeMs, [this, a, current]
                          { carryOut (a, current); });
}

void PedalHost::carryOut (const PedalCore::Action& action, int actionIncarnation)
{
    switch (action.type)
    {
        case PedalCore::Action::Type::send:
        {
            const juce::ScopedLock sl (lock);

            // Answers go out only on the ports the request came in on.
            if (! dead && actionIncarnation == incarnation)
                sendLocked (action.message);

            break;
        }

        case PedalCore::Action::Type::unplug:
            pullPlug();
            say (portsGoneLine);
            tell (PedalEventJson::portsGone());
            break;

        case PedalCore::Action::Type::plugIn:
            plugIn (action.portName);
            break;
    }
}

void PedalHost::receiveLocked (const PedalCore::Bytes& message, juce::int64 nowMs, PedalCore::Actions& actions, Said& said)
{
    const PedalEventText::Before before (core.getReport());
    const auto more = core.receive (message, nowMs);
    actions.insert (actions.end(), more.begin(), more.end());

    const auto& after = core.getReport();
    status.lastMessageAtMs = nowMs;

    if (after.restarts > before.restarts)
    {
        status.flashed = true;
        status.flashedAtMs = nowMs;
        status.revisionRepliesSinceFlash = 0;
    }

    status.revisionRepliesSinceFlash += after.revisionReplies - before.replies;

    if (const auto line = PedalEventText::describe (before, after, core.getOptions(), message); line.isNotEmpty())
        said.lines.add (line);

    if (const auto event = PedalEventJson::describe (before, after, core.getOptions(), message); ! event.isVoid())
        said.events.add (event);
}

void PedalHost::performAndSay (const PedalCore::Actions& actions, int current, const Said& said)
{
    perform (actions, current);

    for (const auto& line : said.lines)
        say (line);

    for (const auto& event : said.events)
        tell (event);
}

void PedalHost::portsChanged (bool present)
{
    // Raised for coming and going alike: an answer made under 1 is dropped once the ports go (2),
    // and stays dropped when new ones appear (3).
    ++incarnation;
    status.present = present;
}

void PedalHost::failed (const juce::String& why)
{
    {
        const juce::ScopedLock sl (lock);
        status.portsFailed = true;
    }

    say (why);
    tell (PedalEventJson::portsFailed (why));
}

void PedalHost::say (const juce::String& line) const
{
    // 12345 ms becomes "12.345", padded on the left to eight characters so that the lines align.
    log (juce::String (static_cast<double> (clock.now()) / 1000.0, 3).paddedLeft (' ', 8) + " s  " + line);
}

void PedalHost::tell (const juce::var& event) const
{
    if (events)
        events (PedalEventJson::toLine (event, clock.now()));
}

PedalHost::Status PedalHost::getStatus() const
{
    const juce::ScopedLock sl (lock);
    return status;
}

PedalReport PedalHost::getReport() const
{
    const juce::ScopedLock sl (lock);
    return core.getReport();
}
} // namespace pedal
