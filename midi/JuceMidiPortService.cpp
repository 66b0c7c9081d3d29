#include "midi/JuceMidiPortService.h"

namespace midi
{
namespace
{
    class JuceInputPort : public MidiInputPort
    {
    public:
        explicit JuceInputPort (std::unique_ptr<juce::MidiInput> p)
            : port (std::move (p)) {}

        void start() override { port->start(); }
        void stop() override { port->stop(); }
        juce::String getName() const override { return port->getName(); }

    private:
        std::unique_ptr<juce::MidiInput> port;
    };

    class JuceOutputPort : public MidiOutputPort
    {
    public:
        explicit JuceOutputPort (std::unique_ptr<juce::MidiOutput> p)
            : port (std::move (p)) {}

        void sendMessageNow (const juce::MidiMessage& message) override { port->sendMessageNow (message); }

    private:
        std::unique_ptr<juce::MidiOutput> port;
    };
} // namespace

juce::Array<juce::MidiDeviceInfo> JuceMidiPortService::getInputDevices()
{
    return juce::MidiInput::getAvailableDevices();
}

juce::Array<juce::MidiDeviceInfo> JuceMidiPortService::getOutputDevices()
{
    return juce::MidiOutput::getAvailableDevices();
}

std::unique_ptr<MidiInputPort> JuceMidiPortService::openInput (const juce::String& identifier, juce::MidiInputCallback* callback)
{
    if (auto port = juce::MidiInput::openDevice (identifier, callback))
        return std::make_unique<JuceInputPort> (std::move (port));

    return nullptr;
}

std::unique_ptr<MidiOutputPort> JuceMidiPortService::openOutput (const juce::String& identifier)
{
    if (auto port = juce::MidiOutput::openDevice (identifier))
        return std::make_unique<JuceOutputPort> (std::move (port));

    return nullptr;
}
juce::String JuceMidiPortService::getDeviceOf (const juce::MidiDeviceInfo& port) const
{
#if JUCE_WINDOWS
    return deviceOfWindowsPort (port.identifier);
#elif JUCE_LINUX || JUCE_BSD
    return deviceOfAlsaPort (port.identifier);
#else
    // CoreMIDI's identifiers are the endpoints' own, one per direction.
    juce::ignoreUnused (port);
    return {};
#endif
}

juce::String JuceMidiPortService::deviceOfAlsaPort (const juce::String& identifier)
{
    return identifier.upToFirstOccurrenceOf ("-", false, false);
}

juce::String JuceMidiPortService::deviceOfWindowsPort (const juce::String& identifier)
{
    if (! identifier.startsWith ("\\\\?\\"))
        return {};

    const auto number = identifier.fromLastOccurrenceOf ("-", false, false);

    if (identifier.containsChar ('-') && number.isNotEmpty() && number.containsOnly ("0123456789"))
        return identifier.upToLastOccurrenceOf ("-", false, false);

    return identifier;
}
} // namespace midi
