#include "support/BlockingPortService.h"

namespace testsupport
{
class BlockingPortService::Output : public midi::MidiOutputPort
{
public:
    Output (BlockingPortService& ownerToUse, std::unique_ptr<midi::MidiOutputPort> portToUse)
        : owner (ownerToUse)
        , port (std::move (portToUse))
    {
    }

    void sendMessageNow (const juce::MidiMessage& message) override { owner.send (*port, message); }

private:
    BlockingPortService& owner;
    std::unique_ptr<midi::MidiOutputPort> port;
};

BlockingPortService::BlockingPortService (midi::MidiPortService& wrappedToUse)
    : wrapped (wrappedToUse)
{
}

void BlockingPortService::blockSend (int number)
{
    sends = 0;
    blockAt = number;
}

bool BlockingPortService::waitUntilBlocked (int timeoutMs) { return blocked.wait (timeoutMs); }

void BlockingPortService::release()
{
    released = true;
    goOn.signal();
}

void BlockingPortService::send (midi::MidiOutputPort& port, const juce::MidiMessage& message)
{
    if (++sends == blockAt.load() && ! released)
    {
        blockedOn = juce::Thread::getCurrentThreadId();
        blocked.signal();
        goOn.wait (-1);
        blockedOn = nullptr;
    }

    port.sendMessageNow (message);
}

juce::Array<juce::MidiDeviceInfo> BlockingPortService::getInputDevices() { return wrapped.getInputDevices(); }

juce::Array<juce::MidiDeviceInfo> BlockingPortService::getOutputDevices() { return wrapped.getOutputDevices(); }

juce::String BlockingPortService::getDeviceOf (const juce::MidiDeviceInfo& port) const { return wrapped.getDeviceOf (port); }

juce::String BlockingPortService::getServiceProblem() const { return wrapped.getServiceProblem(); }

juce::String BlockingPortService::getPlaceOf (const juce::MidiDeviceInfo& port) const { return wrapped.getPlaceOf (port); }

std::unique_ptr<midi::MidiInputPort> BlockingPortService::openInput (const juce::String& identifier, juce::MidiInputCallback* callback)
{
    return wrapped.openInput (identifier, callback);
}

std::unique_ptr<midi::MidiOutputPort> BlockingPortService::openOutput (const juce::String& identifier)
{
    auto port = wrapped.openOutput (identifier);
    return port != nullptr ? std::make_unique<Output> (*this, std::move (port)) : nullptr;
}
} // namespace testsupport
