#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <vector>

namespace midi
{
/** An input and an output port of one device and one name, as the search pairs them. */
struct PortPair
{
    juce::MidiDeviceInfo input;
    juce::MidiDeviceInfo output;

    /** The same two ports, by their identifiers. */
    bool isSameAs (const PortPair& other) const
    {
        return input.identifier == other.input.identifier && output.identifier == other.output.identifier;
    }

    /** No pair at all, as getOpenPair gives it when none is open. */
    bool isNone() const { return input.identifier.isEmpty() && output.identifier.isEmpty(); }
};

/**
    The MIDI link as the downloader uses it: the port pair of one pedal, found
    by an identify request, and the send and wait operations on it.

    A request or package is either a complete SysEx message starting with F0
    or a body without F0 and F7, which is wrapped into F0 ... F7 on sending.

    Threads: openDevice, closeDevice, sendSysEx and sendAndReceive wait for
    the pedal or a driver, so they are called on one of the downloader's
    threads, one thread at a time, never on the message thread;
    getDeviceName, getOpenPair, getPairs, getPortLists, getAnsweringPairs,
    getUnopenedPairs, getServiceProblem and getPlaceOf only read and may
    be called on any thread. Only one sendAndReceive may be in progress at a
    time.
*/
class MidiIf
{
public:
    virtual ~MidiIf() = default;

    /** Searches every pair (an input and an output of one device and one
        name) for a pedal with this MIDI id, except the pairs in ignored
        (matched by both ports' identifiers), which are neither asked nor
        opened; true leaves the answering pair open. */
    virtual bool openDevice (juce::uint16 midiId, const std::vector<PortPair>& ignored) = 0;

    /** The search over every pair. */
    bool openDevice (juce::uint16 midiId) { return openDevice (midiId, {}); }

    /** Every pair that answered the last search's identify request by the
        time its wait ended, in the order of the ports; empty before any
        search. More than one means more than one pedal of this MIDI id. */
    virtual std::vector<PortPair> getAnsweringPairs() const = 0;

    /** Every pair the last search could not open (another program holding a
        port, say), and so could not ask; empty before any search. */
    virtual std::vector<PortPair> getUnopenedPairs() const = 0;

    /** Why the machine's MIDI service cannot be used, as the port service
        tells it (MidiPortService::getServiceProblem); empty when it can. */
    virtual juce::String getServiceProblem() const = 0;

    /** Where the pair's device is plugged in (MidiPortService::getPlaceOf);
        empty where the platform tells nothing. */
    virtual juce::String getPlaceOf (const PortPair& pair) const = 0;

    /** Closes the port pair, if any. Closing a closed link does nothing. */
    virtual void closeDevice() = 0;

    /** The open pair's port name, or the empty text while closed. */
    virtual void getDeviceName (juce::String& name) const = 0;

    /** The open pair, both ports' names and identifiers; empty while closed. */
    virtual PortPair getOpenPair() const = 0;

    /** Every pair openDevice would try, from the ports listed now. Only
        lists: nothing is opened and nothing is sent. */
    virtual std::vector<PortPair> getPairs() const = 0;

    /** Sends the request and polls every 10 ms, at most maxPolls times, for a
        data reply; true hands back in reply the first data reply (SysEx data
        bytes without F0 and F7) received since the request was sent. False,
        with reply untouched, when the ports are closed or nothing came in
        time. Replies that come while no request waits are dropped. */
    virtual bool sendAndReceive (const juce::Array<juce::uint8>& request, juce::Array<juce::uint8>& reply, int maxPolls) = 0;

    /** Sends one SysEx message at once; false, sending nothing, unless both
        ports are open. */
    virtual bool sendSysEx (const juce::Array<juce::uint8>& bytes) = 0;

    /** Every input and output port of the machine (name and identifier), in
        the order openDevice would try them. Only lists: nothing is opened and
        nothing is sent to any device, so it is cheap enough to repeat to see
        ports come and go. */
    virtual void getPortLists (juce::Array<juce::MidiDeviceInfo>& inputs, juce::Array<juce::MidiDeviceInfo>& outputs) const = 0;

    virtual juce::uint8 getMidiIdHigh() const = 0;
    virtual juce::uint8 getMidiIdLow() const = 0;
};
} // namespace midi
