#pragma once

#include "midi/MidiPortService.h"

namespace midi
{
/**
    The operating system's MIDI ports through juce::MidiInput and
    juce::MidiOutput, passed on unchanged: the port service of the shipped
    updater. Incoming MIDI arrives on JUCE's MIDI input thread.

    Threads: any thread (JUCE's device functions are thread-safe).
*/
class JuceMidiPortService : public MidiPortService
{
public:
    JuceMidiPortService() = default;
    ~JuceMidiPortService() override = default;

    juce::Array<juce::MidiDeviceInfo> getInputDevices() override;
    juce::Array<juce::MidiDeviceInfo> getOutputDevices() override;
    std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier, juce::MidiInputCallback* callback) override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override;
    juce::String getDeviceOf (const juce::MidiDeviceInfo& port) const override;

    /** On Linux, what keeps the ALSA sequencer device from being opened
        for reading and writing (JUCE's MIDI client needs both); empty
        elsewhere, where the service has no device of its own to check. */
    juce::String getServiceProblem() const override;

    /** On Linux: the sound card of the port's sequencer client (alsa-lib
        tells it), and that card's place in sysfs; empty elsewhere, and for
        a client without a card. */
    juce::String getPlaceOf (const juce::MidiDeviceInfo& port) const override;

    /** A sound card's place as sysfs under sysfsRoot shows it: "usb:" and
        the USB device's name (bus and port path, "1-1.2") for a card on
        USB, the device's path under devices/ for any other card; empty when
        there is no such card. */
    static juce::String placeOfCard (int card, const juce::File& sysfsRoot);

    /** The sequencer's device. */
    static constexpr const char* sequencerDevice = "/dev/snd/seq";

    /** Opens path as ALSA opens its sequencer, closes it again and says
        what kept it from opening (empty: it opened). */
    static juce::String problemOfSequencer (const char* path);

    /** The line for a sequencer device that failed to open with errno
        error: the cause, and the usual fix where there is one. */
    static juce::String describeSequencerError (const juce::String& path, int error);

    /** ALSA's sequencer: JUCE names a port "client-port". The client is the
        device (a sound card, or a program with ports of its own); a USB
        pedal's input and output are one port of it. */
    static juce::String deviceOfAlsaPort (const juce::String& identifier);

    /** WinMM: JUCE takes the driver's device interface path, numbered
        "-2", "-3" ... where a device has several ports; without one, the
        port's name, numbered the same way. The path without the number is
        the device; a name tells nothing (empty). */
    static juce::String deviceOfWindowsPort (const juce::String& identifier);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JuceMidiPortService)
};
} // namespace midi
