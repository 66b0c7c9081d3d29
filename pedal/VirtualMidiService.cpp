#include "pedal/VirtualMidiService.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace pedal
{
namespace
{
    // One opened input, shared by its port object and the device's list. Delivery needs both
    // flags: started can go on and off, while live goes false once and stays so.
    struct InputState
    {
        InputState (juce::MidiInputCallback* cb, const juce::String& n)
            : callback (cb)
            , name (n) {}

        // Held while the callback runs and while the fields below change, so
        // that stopping, closing or unplugging waits for a delivery in progress.
        juce::CriticalSection callbackLock;
        juce::MidiInputCallback* const callback;
        const juce::String name;
        bool started = false; // callbackLock
        bool live = true; // callbackLock; false once closed or unplugged
    };

    struct Device
    {
        VirtualMidiService::DeviceId id = 0;
        juce::String inputName, outputName, inputIdentifier, outputIdentifier, deviceName;
        juce::String place; // where it is plugged in; empty: nowhere the service tells
        VirtualMidiService::Receiver receiver;
        bool loopback = false;

        // Held while the receiver runs; unplugging takes it to wait for one in progress.
        juce::CriticalSection receiverLock;
        // Atomic because the send paths and hostReceives read it without receiverLock.
        std::atomic<bool> present { true }; // written under receiverLock

        std::vector<std::shared_ptr<InputState>> inputs; // Impl::mutex
    };

    juce::MidiMessage toMessage (const VirtualMidiService::Bytes& bytes)
    {
        // A default juce::MidiMessage is an empty sysex, not zero bytes, so callers that mean
        // "nothing" must not send this result.
        if (bytes.empty())
            return {};

        return juce::MidiMessage (bytes.data(), static_cast<int> (bytes.size()));
    }
} // namespace

class VirtualMidiService::Impl
{
public:
    explicit Impl (SimClock& c)
        : clock (c) {}

    SimClock& clock;
    // Weak, so that queued events which capture it don't keep Impl alive.
    std::weak_ptr<Impl> self;

    mutable std::mutex mutex;
    juce::String serviceProblem; // mutex; set: no port is listed or opened
    std::vector<std::shared_ptr<Device>> devices; // present ones, in order of appearance
    // Entries stay after removeDevice, which is why this is keyed by id instead of being a field
    // of Device.
    std::map<DeviceId, std::vector<Bytes>> received;
    DeviceId nextDeviceId = 1;
    int nextPortNumber = 1;
    int openInputs = 0;
    int openOutputs = 0;

    DeviceId add (const juce::String& inputName, const juce::String& outputName, Receiver receiver, bool loopback, const juce::String& place = {})
    {
        auto device = std::make_shared<Device>();
        device->place = place;
        device->inputName = inputName;
        device->outputName = outputName;
        device->receiver = std::move (receiver);
        device->loopback = loopback;

        const std::lock_guard<std::mutex> lock (mutex);
        device->id = nextDeviceId++;
        const auto number = juce::String (nextPortNumber++);
        device->inputIdentifier = "virtual-in-" + number;
        device->outputIdentifier = "virtual-out-" + number;
        device->deviceName = "virtual-" + number;
        devices.push_back (device);
        received[device->id];
        return device->id;
    }

    /** The present device that lists this port; caller holds mutex. */
    const Device* deviceListing (const juce::String& identifier) const
    {
        for (const auto& d : devices)
            if ((d->inputName.isNotEmpty() && d->inputIdentifier == identifier)
                || (d->outputName.isNotEmpty() && d->outputIdentifier == identifier))
                return d.get();

        return nullptr;
    }

    // The shared pointer keeps the device valid after the mutex is released, even if it is
    // unplugged meanwhile. Null means unknown or removed.
    std::shared_ptr<Device> findDevice (DeviceId id) const
    {
        const std::lock_guard<std::mutex> lock (mutex);

        for (const auto& d : devices)
            if (d->id == id)
                return d;

        return nullptr;
    }

    /** Lets a send from outside the clock's thread return only once what it
        set off at the current simulated time has run. */
    void settleAfterSend()
    {
        if (clock.isSimulated() && ! clock.isClockThread())
            clock.settle();
    }

    void sendToDevice (const std::shared_ptr<Device>& device, const juce::MidiMessage& message)
    {
        // Just an early way out. The device can still go away before the event runs, so
        // deviceReceives checks again under receiverLock.
        if (! device->present)
            return;

        // Filed under this pointer, the same one the service's destructor passes to cancelAll. The
        // event owns a copy of the message and a share of the device.
        clock.schedule (this, 0, [weak = self, device, message]
                        {
                            if (auto impl = weak.lock())
                                impl->deviceReceives (*device, message); });
        settleAfterSend();
    }

    void sendToHost (const std::shared_ptr<Device>& device, const juce::MidiMessage& message)
    {
        if (! device->present)
            return;

        clock.schedule (this, 0, [weak = self, device, message]
                        {
                            if (auto impl = weak.lock())
                                impl->hostReceives (*device, message); });
        settleAfterSend();
    }

    void deviceReceives (Device& device, const juce::MidiMessage& message)
    {
        // Held across the receiver call, so removeDevice can't return in the middle of it.
        // juce::CriticalSection is re-entrant, so a receiver may unplug its own device without
        // deadlock.
        const juce::ScopedLock sl (device.receiverLock);

        if (! device.present)
            return;

        {
            // Recorded before the receiver runs, in a scope of its own: the receiver may call back
            // into the service, which would lock this non-recursive mutex again.
            const std::lock_guard<std::mutex> lock (mutex);
            const auto* raw = message.getRawData();
            received[device.id].emplace_back (raw, raw + message.getRawDataSize());
        }

        if (device.loopback)
        {
            // The echo is an event of its own and looks the device up by id again, so it vanishes
            // if the device is unplugged first.
            clock.schedule (this, 0, [weak = self, id = device.id, message]
                            {
                                if (auto impl = weak.lock())
                                    if (auto d = impl->findDevice (id))
                                        impl->hostReceives (*d, message); });
        }
        else if (device.receiver)
        {
            device.receiver (message);
        }
    }

    void hostReceives (Device& device, const juce::MidiMessage& message)
    {
        std::vector<std::shared_ptr<InputState>> inputs;

        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (! device.present)
                return;

            // Callbacks run on a copy, without the mutex, so they may open or close ports. The
            // copied pointers keep each state valid until the loop ends.
            inputs = device.inputs;
        }

        for (const auto& input : inputs)
        {
            const juce::ScopedLock sl (input->callbackLock);

            // Checked at delivery, not at sending: a message for an input that isn't started is
            // dropped, not kept for a later start. The live check also covers inputs closed after
            // the copy was made.
            if (input->live && input->started)
                input->callback->handleIncomingMidiMessage (nullptr, message);
        }
    }

    void forgetInput (Device& device, const InputState* input)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto& inputs = device.inputs;
        // Matched by address, since the same port can be opened several times and each opening has
        // its own state.
        inputs.erase (std::remove_if (inputs.begin(), inputs.end(), [input] (const auto& i)
                                      { return i.get() == input; }),
                      inputs.end());
        --openInputs;
    }

    void forgetOutput()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        --openOutputs;
    }
};

namespace
{
    class VirtualInputPort : public midi::MidiInputPort
    {
    public:
        VirtualInputPort (std::weak_ptr<VirtualMidiService::Impl> i, std::shared_ptr<Device> d, std::shared_ptr<InputState> s)
            : impl (std::move (i))
            , device (std::move (d))
            , state (std::move (s))
        {
        }

        ~VirtualInputPort() override
        {
            {
                // Taking this lock waits for a running callback. It is let go before forgetInput
                // takes the mutex, so the two are not nested here.
                const juce::ScopedLock sl (state->callbackLock);
                state->live = false;
                state->started = false;
            }

            if (auto i = impl.lock())
                i->forgetInput (*device, state.get());
        }

        void start() override
        {
            const juce::ScopedLock sl (state->callbackLock);
            // Has no effect on an unplugged device, because live stays false.
            state->started = true;
        }

        void stop() override
        {
            const juce::ScopedLock sl (state->callbackLock);
            state->started = false;
        }

        juce::String getName() const override { return state->name; }

    private:
        std::weak_ptr<VirtualMidiService::Impl> impl;
        std::shared_ptr<Device> device;
        std::shared_ptr<InputState> state;
    };

    class VirtualOutputPort : public midi::MidiOutputPort
    {
    public:
        VirtualOutputPort (std::weak_ptr<VirtualMidiService::Impl> i, std::shared_ptr<Device> d)
            : impl (std::move (i))
            , device (std::move (d))
        {
        }

        ~VirtualOutputPort() override
        {
            // The lock fails once the service is gone, and then there is no count left to correct.
            if (auto i = impl.lock())
                i->forgetOutput();
        }

        void sendMessageNow (const juce::MidiMessage& message) override
        {
            if (auto i = impl.lock())
                i->sendToDevice (device, message);
        }

    private:
        std::weak_ptr<VirtualMidiService::Impl> impl;
        std::shared_ptr<Device> device;
    };
} // namespace

VirtualMidiService::VirtualMidiService()
    : ownedClock (std::make_unique<SimClock> (SimClock::Mode::realTime))
    , clock (*ownedClock)
    , impl (std::make_shared<Impl> (clock))
{
    // Set here because Impl's constructor runs before the shared pointer to it exists. Without it
    // every event's weak.lock() would give null and nothing would be delivered.
    impl->self = impl;
}

VirtualMidiService::VirtualMidiService (SimClock& c)
    : clock (c)
    , impl (std::make_shared<Impl> (clock))
{
    impl->self = impl;
}

VirtualMidiService::~VirtualMidiService()
{
    std::vector<std::shared_ptr<Device>> devices;

    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        // Works on a copy, since removeDevice locks the same mutex and erases from the list.
        devices = impl->devices;
    }

    for (const auto& d : devices)
        removeDevice (d->id);

    clock.cancelAll (impl.get());
}

VirtualMidiService::DeviceId VirtualMidiService::addDevice (const juce::String& name, Receiver receiver)
{
    return addDevice (name, name, std::move (receiver));
}

VirtualMidiService::DeviceId VirtualMidiService::addDeviceAt (const juce::String& place, const juce::String& name, Receiver receiver)
{
    return impl->add (name, name, std::move (receiver), false, place);
}

VirtualMidiService::DeviceId VirtualMidiService::addDevice (const juce::String& inputName, const juce::String& outputName, Receiver receiver)
{
    return impl->add (inputName, outputName, std::move (receiver), false);
}

VirtualMidiService::DeviceId VirtualMidiService::addLoopback (const juce::String& name)
{
    return impl->add (name, name, {}, true);
}

void VirtualMidiService::removeDevice (DeviceId id)
{
    std::shared_ptr<Device> device;
    std::vector<std::shared_ptr<InputState>> inputs;

    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        auto& devices = impl->devices;
        const auto it = std::find_if (devices.begin(), devices.end(), [id] (const auto& d)
                                      { return d->id == id; });

        if (it == devices.end())
            return;

        device = *it;
        // Off the list first, so no new port can be opened and the copy of inputs below is
        // complete.
        devices.erase (it);
        inputs = device->inputs;
    }

    {
        // Taken after the mutex is released: deviceReceives nests them the other way round, and
        // holding both here could deadlock.
        const juce::ScopedLock sl (device->receiverLock);
        device->present = false;
    }

    for (const auto& input : inputs)
    {
        const juce::ScopedLock sl (input->callbackLock);
        input->live = false;
    }
}

bool VirtualMidiService::isPresent (DeviceId id) const
{
    return impl->findDevice (id) != nullptr;
}

void VirtualMidiService::sendFromDevice (DeviceId id, const juce::MidiMessage& message)
{
    if (auto device = impl->findDevice (id))
        impl->sendToHost (device, message);
}

void VirtualMidiService::sendFromDevice (DeviceId id, const Bytes& message)
{
    // Without this check an empty vector would arrive as JUCE's empty sysex.
    if (! message.empty())
        sendFromDevice (id, toMessage (message));
}

std::vector<VirtualMidiService::Bytes> VirtualMidiService::getReceived (DeviceId id) const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    const auto it = impl->received.find (id);
    // An unknown id gives the same empty list as a device that has received nothing.
    return it != impl->received.end() ? it->second : std::vector<Bytes> {};
}

int VirtualMidiService::getOpenInputCount() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->openInputs;
}

int VirtualMidiService::getOpenOutputCount() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->openOutputs;
}

juce::Array<juce::MidiDeviceInfo> VirtualMidiService::getInputDevices()
{
    juce::Array<juce::MidiDeviceInfo> result;
    const std::lock_guard<std::mutex> lock (impl->mutex);

    if (impl->serviceProblem.isNotEmpty())
        return result;

    for (const auto& d : impl->devices)
        if (d->inputName.isNotEmpty())
            result.add ({ d->inputName, d->inputIdentifier });

    return result;
}

juce::Array<juce::MidiDeviceInfo> VirtualMidiService::getOutputDevices()
{
    juce::Array<juce::MidiDeviceInfo> result;
    const std::lock_guard<std::mutex> lock (impl->mutex);

    if (impl->serviceProblem.isNotEmpty())
        return result;

    for (const auto& d : impl->devices)
        if (d->outputName.isNotEmpty())
            result.add ({ d->outputName, d->outputIdentifier });

    return result;
}

juce::String VirtualMidiService::getDeviceOf (const juce::MidiDeviceInfo& port) const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    const auto* device = impl->deviceListing (port.identifier);
    return device != nullptr ? device->deviceName : port.identifier;
}

std::unique_ptr<midi::MidiInputPort> VirtualMidiService::openInput (const juce::String& identifier, juce::MidiInputCallback* callback)
{
    if (callback == nullptr || identifier.isEmpty())
        return nullptr;

    const std::lock_guard<std::mutex> lock (impl->mutex);

    if (impl->serviceProblem.isNotEmpty())
        return nullptr;

    for (const auto& d : impl->devices)
    {
        if (d->inputName.isNotEmpty() && d->inputIdentifier == identifier)
        {
            auto state = std::make_shared<InputState> (callback, d->inputName);
            d->inputs.push_back (state);
            ++impl->openInputs;
            return std::make_unique<VirtualInputPort> (impl, d, std::move (state));
        }
    }

    return nullptr;
}

std::unique_ptr<midi::MidiOutputPort> VirtualMidiService::openOutput (const juce::String& identifier)
{
    if (identifier.isEmpty())
        return nullptr;

    const std::lock_guard<std::mutex> lock (impl->mutex);

    if (impl->serviceProblem.isNotEmpty())
        return nullptr;

    for (const auto& d : impl->devices)
    {
        if (d->outputName.isNotEmpty() && d->outputIdentifier == identifier)
        {
            ++impl->openOutputs;
            return std::make_unique<VirtualOutputPort> (impl, d);
        }
    }

    return nullptr;
}
juce::String VirtualMidiService::getServiceProblem() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->serviceProblem;
}

void VirtualMidiService::setServiceProblem (const juce::String& problem)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->serviceProblem = problem;
}

juce::String VirtualMidiService::getPlaceOf (const juce::MidiDeviceInfo& port) const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    const auto* device = impl->deviceListing (port.identifier);
    return device != nullptr ? device->place : juce::String();
}
} // namespace pedal
