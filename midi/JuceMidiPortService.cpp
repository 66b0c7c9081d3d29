#include "midi/JuceMidiPortService.h"

#if JUCE_LINUX || JUCE_BSD
    #include <cerrno>
    #include <cstring>
    #include <fcntl.h>
    #include <unistd.h>
#endif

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
juce::String JuceMidiPortService::getServiceProblem() const
{
#if JUCE_LINUX || JUCE_BSD
    return problemOfSequencer (sequencerDevice);
#else
    return {};
#endif
}

juce::String JuceMidiPortService::problemOfSequencer (const char* path)
{
#if JUCE_LINUX || JUCE_BSD
    // Non-blocking, as alsa-lib opens it: a sequencer never holds the open.
    const int fd = ::open (path, O_RDWR | O_NONBLOCK | O_CLOEXEC);

    if (fd >= 0)
    {
        ::close (fd);
        return {};
    }

    return describeSequencerError (path, errno);
#else
    juce::ignoreUnused (path);
    return {};
#endif
}

juce::String JuceMidiPortService::describeSequencerError (const juce::String& path, int error)
{
#if JUCE_LINUX || JUCE_BSD
    switch (error)
    {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return path + ": missing; is the snd-seq kernel module loaded?";
        case EACCES:
        case EPERM:
            return path + ": permission denied; is the user in the audio group?";
        case EBUSY:
            return path + ": busy; is another program holding the MIDI service?";
        default:
            return path + ": " + juce::String (std::strerror (error));
    }
#else
    juce::ignoreUnused (error);
    return path;
#endif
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
