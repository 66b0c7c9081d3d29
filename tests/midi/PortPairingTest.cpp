#include "midi/PortPairing.h"
#include "midi/JuceMidiPortService.h"

#include <gtest/gtest.h>
#include <utility>

namespace
{
using midi::JuceMidiPortService;
using Ports = std::vector<std::pair<const char*, const char*>>; // name, identifier
using Pairs = std::vector<std::pair<int, int>>; // input index, output index

struct PairingCase
{
    const char* name;
    Ports inputs;
    Ports outputs;
    midi::PortPairing::DeviceOf deviceOf;
    Pairs expected;
};

void PrintTo (const PairingCase& c, std::ostream* os)
{
    *os << c.name;
}

juce::Array<juce::MidiDeviceInfo> listed (const Ports& ports)
{
    juce::Array<juce::MidiDeviceInfo> list;
    for (const auto& [name, identifier] : ports)
        list.add ({ name, identifier });
    return list;
}

const midi::PortPairing::DeviceOf alsa = [] (const juce::MidiDeviceInfo& p)
{ return JuceMidiPortService::deviceOfAlsaPort (p.identifier); };
const midi::PortPairing::DeviceOf windows = [] (const juce::MidiDeviceInfo& p)
{ return JuceMidiPortService::deviceOfWindowsPort (p.identifier); };
const midi::PortPairing::DeviceOf nothingToGoBy = [] (const juce::MidiDeviceInfo&)
{ return juce::String(); };

Ports tenPedals()
{
    static const char* const ids[] = { "130-0", "131-0", "132-0", "133-0", "134-0", "135-0", "136-0", "137-0", "138-0", "139-0" };
    Ports ports;
    for (const auto* id : ids)
        ports.push_back ({ "Rova38 boot", id });
    return ports;
}

Pairs oneToOne (int count)
{
    Pairs pairs;
    for (int i = 0; i < count; ++i)
        pairs.push_back ({ i, i });
    return pairs;
}

class PortPairingCases : public ::testing::TestWithParam<PairingCase>
{
};

TEST_P (PortPairingCases, PairsOnlyPortsOfOneDeviceAndOneNameOneToOne)
{
    const auto& c = GetParam();
    const auto inputs = listed (c.inputs);
    const auto outputs = listed (c.outputs);

    Pairs actual;
    for (const auto& pair : midi::PortPairing::pairByDevice (inputs, outputs, c.deviceOf))
    {
        const auto in = inputs.indexOf (pair.input);
        const auto out = outputs.indexOf (pair.output);
        actual.push_back ({ in, out });
    }

    EXPECT_EQ (actual, c.expected);
}

INSTANTIATE_TEST_SUITE_P (
    Midi,
    PortPairingCases,
    ::testing::Values (
        // Ten pedals of one name are ten pairs, not a hundred.
        PairingCase { "alsa_ten_pedals_of_one_name", tenPedals(), tenPedals(), alsa, oneToOne (10) },
        // A USB pedal is one port of its card's client, both ways.
        PairingCase { "alsa_usb_pedal_beside_midi_through",
                      { { "Midi Through Port-0", "14-0" }, { "Rova38 boot MIDI 1", "24-0" } },
                      { { "Midi Through Port-0", "14-0" }, { "Rova38 boot MIDI 1", "24-0" } },
                      alsa,
                      oneToOne (2) },
        // A program's ports are two ports of its own client, one each way.
        PairingCase { "alsa_program_with_a_port_each_way",
                      { { "Rova38 boot", "129-1" } },
                      { { "Rova38 boot", "129-0" } },
                      alsa,
                      { { 0, 0 } } },
        PairingCase { "alsa_same_name_on_two_clients_never_pairs",
                      { { "Rova38 boot", "130-0" } },
                      { { "Rova38 boot", "131-0" } },
                      alsa,
                      {} },
        PairingCase { "alsa_two_ports_of_one_name_in_one_client_in_order",
                      { { "Rova38 boot", "130-0" }, { "Rova38 boot", "130-1" } },
                      { { "Rova38 boot", "130-0" }, { "Rova38 boot", "130-1" } },
                      alsa,
                      oneToOne (2) },
        PairingCase { "alsa_an_input_without_its_output_is_left_out",
                      { { "Rova38 boot", "130-0" }, { "Rova38 boot", "131-0" } },
                      { { "Rova38 boot", "131-0" } },
                      alsa,
                      { { 1, 0 } } },
        PairingCase { "alsa_one_client_other_names_never_pair",
                      { { "Rova38 boot", "130-0" } },
                      { { "Rova38", "130-0" } },
                      alsa,
                      {} },
        // Two pedals of one model: their interface paths differ, the names do not.
        PairingCase { "windows_two_pedals_by_their_paths",
                      { { "Rova38 boot", "\\\\?\\usb#vid_1209&pid_3838#a1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global" },
                        { "Rova38 boot", "\\\\?\\usb#vid_1209&pid_3838#b2#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global" } },
                      { { "Rova38 boot", "\\\\?\\usb#vid_1209&pid_3838#b2#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global" },
                        { "Rova38 boot", "\\\\?\\usb#vid_1209&pid_3838#a1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global" } },
                      windows,
                      { { 0, 1 }, { 1, 0 } } },
        // JUCE numbers a path listed twice: still the one device.
        PairingCase { "windows_numbered_path_is_its_device",
                      { { "Rova38 boot", "\\\\?\\usb#a1#{guid}\\global" }, { "Rova38 boot", "\\\\?\\usb#a1#{guid}\\global-2" } },
                      { { "Rova38 boot", "\\\\?\\usb#a1#{guid}\\global-2" }, { "Rova38 boot", "\\\\?\\usb#a1#{guid}\\global" } },
                      windows,
                      { { 0, 0 }, { 1, 1 } } },
        // Without interface paths JUCE's identifiers are the numbered names:
        // equally named ports one to one, in the order listed.
        PairingCase { "windows_names_only",
                      { { "Rova38 boot", "Rova38 boot" }, { "Rova38 boot-2", "Rova38 boot-2" }, { "Other", "Other" } },
                      { { "Other", "Other" }, { "Rova38 boot", "Rova38 boot" }, { "Rova38 boot-2", "Rova38 boot-2" } },
                      windows,
                      { { 0, 1 }, { 1, 2 }, { 2, 0 } } },
        PairingCase { "nothing_to_go_by_equal_names_one_to_one_in_order",
                      { { "X", "i1" }, { "X", "i2" }, { "X", "i3" } },
                      { { "X", "o1" }, { "X", "o2" } },
                      nothingToGoBy,
                      { { 0, 0 }, { 1, 1 } } }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
struct DeviceCase
{
    const char* identifier;
    const char* alsaDevice;
    const char* windowsDevice;
};

class PortPairingDevices : public ::testing::TestWithParam<DeviceCase>
{
};

TEST_P (PortPairingDevices, TellsTheDeviceFromJucesIdentifier)
{
    const auto& c = GetParam();
    EXPECT_EQ (JuceMidiPortService::deviceOfAlsaPort (c.identifier), juce::String (c.alsaDevice));
    EXPECT_EQ (JuceMidiPortService::deviceOfWindowsPort (c.identifier), juce::String (c.windowsDevice));
}

INSTANTIATE_TEST_SUITE_P (Midi,
                          PortPairingDevices,
                          ::testing::Values (DeviceCase { "24-0", "24", "" },
                                             DeviceCase { "129-1", "129", "" },
                                             DeviceCase { "Rova38 boot-2", "Rova38 boot", "" },
                                             DeviceCase { "\\\\?\\usb#a1#{6994ad04-93ef}\\global", "\\\\?\\usb#a1#{6994ad04", "\\\\?\\usb#a1#{6994ad04-93ef}\\global" },
                                             DeviceCase { "\\\\?\\usb#a1#{6994ad04-93ef}\\global-12", "\\\\?\\usb#a1#{6994ad04", "\\\\?\\usb#a1#{6994ad04-93ef}\\global" }));
} // namespace
