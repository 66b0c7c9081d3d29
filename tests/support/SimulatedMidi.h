#pragma once

#include "midi/Midi.h"
#include "pedal/ClockSleeper.h"
#include "pedal/SimClock.h"
#include "pedal/VirtualMidiService.h"

#include <cstdint>
#include <vector>

namespace testsupport
{
/** A MIDI link on the in-process MIDI service, everything in simulated time.
    Declared in this order so that the link goes first and the clock last. */
struct SimulatedMidi
{
    pedal::SimClock clock { pedal::SimClock::Mode::simulated };
    pedal::VirtualMidiService service { clock };
    pedal::ClockSleeper sleeper { clock };
    midi::Midi link { service, sleeper };
};

inline juce::Array<juce::uint8> toArray (const std::vector<std::uint8_t>& bytes)
{
    juce::Array<juce::uint8> a;
    a.addArray (bytes.data(), static_cast<int> (bytes.size()));
    return a;
}

inline std::vector<std::uint8_t> toBytes (const juce::Array<juce::uint8>& a)
{
    return std::vector<std::uint8_t> (a.begin(), a.end());
}

/** The image cut into packages the way the updater cuts it: each up to and
    including the next F7. */
inline std::vector<juce::Array<juce::uint8>> cutIntoPackages (const std::vector<std::uint8_t>& image)
{
    std::vector<juce::Array<juce::uint8>> packages;
    juce::Array<juce::uint8> current;

    for (auto b : image)
    {
        current.add (b);

        if (b == 0xF7)
        {
            packages.push_back (current);
            current.clearQuick();
        }
    }

    if (! current.isEmpty())
        packages.push_back (current);

    return packages;
}
} // namespace testsupport
