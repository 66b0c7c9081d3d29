#include "pedal/UsbMidiPedal.h"

#include "pedal/PedalEventJson.h"

#include <utility>

#if JUCE_LINUX
    #include <cerrno>
    #include <cstring>
    #include <fcntl.h>
    #include <poll.h>
    #include <unistd.h>
#endif

namespace pedal
{
namespace
{
    // After a bind the MIDI function's sound card and its device node appear
    // within milliseconds on a host at rest; the emulated guest under load
    // has needed up to a second.
    constexpr int deviceWaitMs = 5000;
    constexpr int pollMs = 10;

    /** Named for the process: a second pedal beside this one makes a
        gadget of its own. */
    juce::String gadgetName()
    {
#if JUCE_LINUX
        return "rova38-" + juce::String (static_cast<int> (::getpid()));
#else
        return "rova38";
#endif
    }

    juce::String firstDeviceController()
    {
        auto controllers = juce::File ("/sys/class/udc").findChildFiles (juce::File::findFilesAndDirectories, false);
        controllers.sort();
        return controllers.isEmpty() ? juce::String() : controllers.getFirst().getFileName();
    }

#if JUCE_LINUX
    juce::String lastSystemError()
    {
        return juce::String (std::strerror (errno));
    }

    int openRawMidi (int card)
    {
        const auto path = "/dev/snd/midiC" + juce::String (card) + "D0";
        return ::open (path.toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }

    void closeRawMidi (int handle)
    {
        if (handle >= 0)
            ::close (handle);
    }

    /** True when something can be read (or the device has gone). */
    bool waitReadable (int handle, int timeoutMs)
    {
        pollfd p { handle, POLLIN, 0 };
        return ::poll (&p, 1, timeoutMs) > 0;
    }

    /** Bytes read, 0 for none yet, -1 when the device has gone. */
    int readSome (int handle, std::uint8_t* buffer, int size)
    {
        const auto n = ::read (handle, buffer, static_cast<size_t> (size));

        if (n >= 0)
            return static_cast<int> (n);

        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    }

    /** The raw MIDI buffer takes a whole answer at once; if it is full the
        host has stopped reading, and after a short wait the rest is dropped
        as a cable would drop it. No drain: that would cost 50 ms per answer. */
    bool writeAll (int handle, const std::uint8_t* data, size_t size)
    {
        auto waitedMs = 0;

        while (size > 0)
        {
            const auto n = ::write (handle, data, size);

            if (n > 0)
            {
                data += n;
                size -= static_cast<size_t> (n);
                continue;
            }

            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;

            if ((waitedMs += pollMs) > 200)
                return false;

            pollfd p { handle, POLLOUT, 0 };
            ::poll (&p, 1, pollMs);
        }

        return true;
    }
#else
    juce::String lastSystemError()
    {
        return "raw MIDI devices exist on Linux only";
    }
    int openRawMidi (int) { return -1; }
    void closeRawMidi (int) {}
    bool waitReadable (int, int timeoutMs)
    {
        juce::Thread::sleep (timeoutMs);
        return false;
    }
    int readSome (int, std::uint8_t*, int) { return -1; }
    bool writeAll (int, const std::uint8_t*, size_t) { return false; }
#endif
} // namespace

UsbMidiPedal::UsbMidiPedal (PedalOptions options, Log l, Events e)
    : PedalHost (options, std::move (l), std::move (e), "ports gone (USB gadget unbound)")
    , juce::Thread ("Pedal USB reader")
    , gadget (files, gadgetsDir, gadgetName())
    , controller (options.usbController)
{
    // Messages are stamped when this thread reads them, and the gaps between
    // them are what the pace is judged by: where allowed (root in the guest)
    // it runs under a real-time policy, so that the window system and the
    // updater's GUI do not hold it up.
    if (! startRealtimeThread (juce::Thread::RealtimeOptions {}))
        startThread();

    powerOn();
}

UsbMidiPedal::~UsbMidiPedal()
{
    powerOff();
    stopThread (2000);
    pullPlug();

    if (gadgetMade && ! gadget.remove())
        say ("cannot remove the USB gadget " + gadget.getPath() + ": " + gadget.getError());
}

void UsbMidiPedal::sendLocked (const PedalCore::Bytes& message)
{
    if (rawMidi >= 0 && ! writeAll (rawMidi, message.data(), message.size()))
        say ("an answer could not be written: " + lastSystemError());
}

juce::String UsbMidiPedal::bindAndOpen (const juce::String& name, int& handle, int& card)
{
    if (! gadgetMade)
    {
        if (! juce::File (gadgetsDir).isDirectory())
            return juce::String ("no ") + gadgetsDir + " (configfs not mounted, or libcomposite not loaded)";

        udc = controller.isNotEmpty() ? controller : firstDeviceController();

        if (udc.isEmpty())
            return "no USB device controller in /sys/class/udc (dummy_hcd not loaded)";

        if (! gadget.create (name))
            return gadget.getError();

        gadgetMade = true;
    }
    else if (! gadget.setProduct (name))
    {
        return gadget.getError();
    }

    if (! gadget.bind (udc))
        return gadget.getError();

    // The host may start talking as soon as it has enumerated the device,
    // and what arrives before the device is open is lost: no sleeping here
    // beyond the wait for the card.
    for (int waited = 0; waited <= deviceWaitMs; waited += pollMs)
    {
        card = UsbGadget::findCard (juce::File ("/proc/asound/cards").loadFileAsString(), gadget.getCardId());

        if (card >= 0 && (handle = openRawMidi (card)) >= 0)
            return {};

        juce::Thread::sleep (pollMs);
    }

    return card < 0 ? juce::String ("the MIDI function's sound card did not appear after the bind")
                    : "cannot open the raw MIDI device of card " + juce::String (card) + ": " + lastSystemError();
}

void UsbMidiPedal::plugIn (const juce::String& name)
{
    {
        const juce::ScopedLock sl (lock);

        if (dead)
            return;
    }

    int handle = -1;
    int card = -1;
    const auto problem = bindAndOpen (name, handle, card);

    if (problem.isNotEmpty())
        return failed ("cannot plug in as \"" + name + "\": " + problem);

    {
        const juce::ScopedLock sl (lock);

        if (dead)
        {
            closeRawMidi (handle);
            return;
        }

        rawMidi = handle;
        stream = {};
        portsChanged (true);
    }

    const auto rawMidi = "hw:" + juce::String (card) + ",0";
    say ("ports \"" + name + "\" up (USB gadget on " + udc + ", the host sees \"" + name + " MIDI 1\"; raw MIDI " + rawMidi + ")");
    tell (PedalEventJson::usbPortsUp (name, name + " MIDI 1", rawMidi));
}

void UsbMidiPedal::pullPlug()
{
    int handle = -1;

    {
        const juce::ScopedLock sl (lock);
        handle = std::exchange (rawMidi, -1);
        portsChanged (false);
    }

    // Closed before the unbind: the reader never sees the device go away
    // under it, and nothing the host sends now could reach the pedal anyway.
    closeRawMidi (handle);

    if (gadgetMade && ! gadget.unbind())
        say ("cannot unbind the USB gadget: " + gadget.getError());
}

void UsbMidiPedal::run()
{
    std::uint8_t buffer[1024];

    while (! threadShouldExit())
    {
        int handle = -1;

        {
            const juce::ScopedLock sl (lock);

            if (readFailedIncarnation != incarnation)
                handle = rawMidi;
        }

        if (handle < 0)
        {
            juce::Thread::sleep (pollMs);
            continue;
        }

        if (! waitReadable (handle, 20))
            continue;

        PedalCore::Actions actions;
        Said said;
        int current = 0;

        {
            const juce::ScopedLock sl (lock);

            // The handle may have been closed (and its number reused) since
            // the poll: only the current one is read.
            if (dead || handle != rawMidi || readFailedIncarnation == incarnation)
                continue;

            const auto n = readSome (handle, buffer, static_cast<int> (sizeof (buffer)));
            current = incarnation;

            if (n < 0)
            {
                readFailedIncarnation = incarnation;
                said.lines.add ("the raw MIDI device went away: " + lastSystemError());
            }

            const auto nowMs = now();

            for (auto& message : stream.feed (buffer, static_cast<size_t> (std::max (n, 0))))
                receiveLocked (message, nowMs, actions, said);
        }

        performAndSay (actions, current, said);
    }
}
} // namespace pedal
