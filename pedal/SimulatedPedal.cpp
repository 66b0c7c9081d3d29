#include "pedal/SimulatedPedal.h"

namespace pedal
{
SimulatedPedal::SimulatedPedal (VirtualMidiService& s, PedalOptions options)
    : service (s)
    , clock (s.getClock())
    , core (std::move (options))
{
    PedalCore::Actions actions;

    {
        const juce::ScopedLock sl (lock);
        actions = core.powerOn (clock.now());
    }

    // Switching on plugs in at once, so the ports are listed when this returns.
    for (const auto& a : actions)
        if (a.type == PedalCore::Action::Type::plugIn)
            plugIn (a.portName);
}

SimulatedPedal::~SimulatedPedal()
{
    {
        const juce::ScopedLock sl (lock);
        dead = true;
    }

    // With dead set, a queued plug-in does nothing. The device goes before the queue is emptied,
    // so no late message can schedule further actions.
    pullPlug();
    clock.cancelAll (this);
}

void SimulatedPedal::unplug()
{
    {
        const juce::ScopedLock sl (lock);
        // Queued actions stay on the clock here; carryOut finds dead set and drops them. The
        // getters go on working.
        dead = true;
    }

    pullPlug();
}

void SimulatedPedal::plugIn (const juce::String& name)
{
    int thisIncarnation = 0;

    {
        const juce::ScopedLock sl (lock);

        if (dead)
            return;

        thisIncarnation = ++incarnation;
    }

    const auto id = service.addDeviceAt (core.getOptions().place, name, [this, thisIncarnation] (const juce::MidiMessage& m)
                                         { received (m, thisIncarnation); });

    const juce::ScopedLock sl (lock);
    deviceId = id;
}

void SimulatedPedal::pullPlug()
{
    VirtualMidiService::DeviceId id = 0;

    {
        const juce::ScopedLock sl (lock);
        // Taking the id and leaving 0 makes a second call remove nothing. The lock must be free
        // during removeDevice, since the delivery it waits for may need the lock in received.
        id = std::exchange (deviceId, 0);
        ++incarnation;
    }

    // Waits for a delivery to this device in progress, so the receiver never
    // runs again once this returns.
    if (id != 0)
        service.removeDevice (id);
}

void SimulatedPedal::received (const juce::MidiMessage& message, int messageIncarnation)
{
    PedalCore::Actions actions;

    {
        const juce::ScopedLock sl (lock);

        if (dead || messageIncarnation != incarnation)
            return;

        const auto* raw = message.getRawData();
        actions = core.receive (PedalCore::Bytes (raw, raw + message.getRawDataSize()), clock.now());
    }

    perform (actions, messageIncarnation);
}

void SimulatedPedal::perform (const PedalCore::Actions& actions, int current)
{
    // The pedal is the owner of these events, which is how cancelAll in the destructor finds them.
    for (const auto& a : actions)
        clock.scheduleAt (this, a.timeMs, [this, a, current]
                          { carryOut (a, current); });
}

// The first ports have incarnation 1; a restart's unplug makes it 2 and its plug-in 3. An answer
// tagged 1 that falls due after that is dropped, while the unplug and plug-in tagged 1 still run.
void SimulatedPedal::carryOut (const PedalCore::Action& action, int actionIncarnation)
{
    VirtualMidiService::DeviceId id = 0;

    {
        const juce::ScopedLock sl (lock);

        if (dead)
            return;

        // A restart's own unplug and plug-in go ahead; an answer goes out
        // only on the ports the request came in on.
        if (action.type == PedalCore::Action::Type::send && actionIncarnation != incarnation)
            return;

        id = deviceId;
    }

    switch (action.type)
    {
        case PedalCore::Action::Type::send:
            if (id != 0)
                service.sendFromDevice (id, action.message);
            break;

        case PedalCore::Action::Type::unplug:
            pullPlug();
            break;

        case PedalCore::Action::Type::plugIn:
            plugIn (action.portName);
            break;
    }
}

PedalReport SimulatedPedal::getReport() const
{
    const juce::ScopedLock sl (lock);
    return core.getReport();
}

juce::String SimulatedPedal::getPortName() const
{
    const juce::ScopedLock sl (lock);
    return deviceId != 0 ? core.getPortName (clock.now()) : juce::String();
}

bool SimulatedPedal::isPresent() const
{
    const juce::ScopedLock sl (lock);
    return deviceId != 0;
}

bool SimulatedPedal::isInBootLoader() const
{
    const juce::ScopedLock sl (lock);
    return core.isInBootLoader (clock.now());
}

juce::int32 SimulatedPedal::getRevision() const
{
    const juce::ScopedLock sl (lock);
    return core.getRevision();
}

VirtualMidiService::DeviceId SimulatedPedal::getDeviceId() const
{
    const juce::ScopedLock sl (lock);
    return deviceId;
}
} // namespace pedal
