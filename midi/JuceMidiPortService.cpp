#include "midi/JuceMidiPortService.h"

#if JUCE_LINUX
    #include <alsa/asoundlib.h>
#endif

#if JUCE_LINUX || JUCE_BSD
    #include <cerrno>
    #include <climits>
    #include <cstdlib>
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

        // Sends directly from the calling thread; JUCE's background send queue is not involved.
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
    // openDevice gives null when the port cannot be opened. Testing it here keeps null out of the
    // adapter, whose methods dereference port unchecked. An opened input delivers nothing to
    // callback until start() is called.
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

juce::String JuceMidiPortService::getPlaceOf (const juce::MidiDeviceInfo& port) const
{
#if JUCE_LINUX
    const auto client = deviceOfAlsaPort (port.identifier);

    if (! client.containsOnly ("0123456789") || client.isEmpty())
        return {};

    // A client of its own, only to ask: JUCE's is not reachable from here,
    // and asking takes no port and sends nothing.
    snd_seq_t* seq = nullptr;

    if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        return {};

    snd_seq_client_info_t* info = nullptr;
    int card = -1;

    if (snd_seq_client_info_malloc (&info) == 0)
    {
        if (snd_seq_get_any_client_info (seq, client.getIntValue(), info) == 0)
            card = snd_seq_client_info_get_card (info);

        snd_seq_client_info_free (info);
    }

    snd_seq_close (seq);
    return card < 0 ? juce::String() : placeOfCard (card, juce::File ("/sys"));
#else
    // WinMM tells no location of its own, and CoreMIDI's endpoints are
    // not tied to a socket: the pairs after a restart are judged without.
    juce::ignoreUnused (port);
    return {};
#endif
}

juce::String JuceMidiPortService::placeOfCard (int card, const juce::File& sysfsRoot)
{
#if JUCE_LINUX || JUCE_BSD
    const auto device = sysfsRoot.getChildFile ("class/sound/card" + juce::String (card) + "/device");

    // sysfs is links through links with ".." in them: only the kernel's
    // own resolution gives the real place.
    char resolved[PATH_MAX];

    if (::realpath (device.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return {};

    const juce::File real (juce::CharPointer_UTF8 { resolved });
    char rootResolved[PATH_MAX];
    const juce::File root (::realpath (sysfsRoot.getFullPathName().toRawUTF8(), rootResolved) != nullptr
                               ? juce::String (juce::CharPointer_UTF8 { rootResolved })
                               : sysfsRoot.getFullPathName());

    // The card's device is the USB interface; the USB device above it is
    // named for its bus and port path, which stays with the socket.

    for (auto dir = real; dir.isAChildOf (root); dir = dir.getParentDirectory())
        if (dir.getChildFile ("busnum").existsAsFile() && dir.getChildFile ("devpath").existsAsFile())
            return "usb:" + dir.getFileName();

    return real.getRelativePathFrom (root.getChildFile ("devices"));
#else
    juce::ignoreUnused (card, sysfsRoot);
    return {};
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
