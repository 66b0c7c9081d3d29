/*
 * Checks the virtual MIDI service: devices come and go, the host opens ports by identifier, and
 * messages pass both ways. What the host sends through an output goes to the device's callback,
 * and what a device sends goes to the started inputs opened on it; both are delivered on the
 * clock's thread. In simulated time a send has been delivered when it returns, so those tests read
 * results at once, while the real-time ones wait on a future or join a thread. Device, service and
 * ports may disappear in different orders.
 */
#include "pedal/VirtualMidiService.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace
{
using Bytes = std::vector<juce::uint8>;
using pedal::SimClock;
using pedal::VirtualMidiService;

/** An input callback that records what it got and where. */
class Recorder : public juce::MidiInputCallback
{
public:
    explicit Recorder (SimClock& c)
        : clock (c) {}

    // Runs on the clock thread while a test may read from its own, hence the lock. Each flag is
    // combined with && and so stays false after a single bad message.
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto* raw = message.getRawData();
        messages.emplace_back (raw, raw + message.getRawDataSize());
        allOnClockThread = allOnClockThread && clock.isClockThread();
        sourceWasNull = sourceWasNull && source == nullptr;
    }

    std::vector<Bytes> get()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return messages;
    }

    SimClock& clock;
    std::mutex mutex;
    std::vector<Bytes> messages;
    bool allOnClockThread = true;
    bool sourceWasNull = true;
};

// Takes the body alone; JUCE adds the frame, so { 0x01 } becomes F0 01 F7.
juce::MidiMessage sysEx (std::initializer_list<juce::uint8> body)
{
    const Bytes b (body);
    return juce::MidiMessage::createSysExMessage (b.data(), static_cast<int> (b.size()));
}

Bytes bytesOf (const juce::MidiMessage& m)
{
    return Bytes (m.getRawData(), m.getRawData() + m.getRawDataSize());
}

juce::String identifierOf (const juce::Array<juce::MidiDeviceInfo>& list, const juce::String& name)
{
    for (const auto& d : list)
        if (d.name == name)
            return d.identifier;
    return {};
}

class VirtualMidiServiceSimulated : public ::testing::Test
{
protected:
    // Order matters: the service and the recorder use the clock, so it is built first and
    // destroyed last.
    SimClock clock { SimClock::Mode::simulated };
    VirtualMidiService service { clock };
    Recorder recorder { clock };
};

TEST_F (VirtualMidiServiceSimulated, ListsDevicesInOrderOfAppearanceUnderTheirNames)
{
    // One name gives the device an input and an output under that name; with two names each side
    // has its own, and an empty one leaves that side out.
    service.addDevice ("Rova38 boot");
    const auto through = service.addLoopback();
    service.addDevice ("Only in", "", {});
    service.addDevice ("", "Only out", {});
    service.addDevice ("Left", "Right", {});

    const auto inputs = service.getInputDevices();
    const auto outputs = service.getOutputDevices();

    juce::StringArray inputNames, outputNames;
    for (const auto& d : inputs)
        inputNames.add (d.name);
    for (const auto& d : outputs)
        outputNames.add (d.name);

    EXPECT_EQ (inputNames, juce::StringArray ({ "Rova38 boot", "Midi Through Port-0", "Only in", "Left" }));
    EXPECT_EQ (outputNames, juce::StringArray ({ "Rova38 boot", "Midi Through Port-0", "Only out", "Right" }));

    service.removeDevice (through);
    EXPECT_EQ (service.getInputDevices().size(), 3);
    EXPECT_EQ (service.getInputDevices()[1].name, "Only in");
}

TEST_F (VirtualMidiServiceSimulated, IdentifiersAreUniqueAndNeverReused)
{
    juce::StringArray seen;

    // Three rounds with one input and one output each give 3 × 2 = 6 identifiers. Each device is
    // removed before the next is added, so a reused identifier would show as a duplicate.
    for (int round = 0; round < 3; ++round)
    {
        const auto id = service.addDevice ("Rova38");

        for (const auto& d : service.getInputDevices())
            seen.add (d.identifier);
        for (const auto& d : service.getOutputDevices())
            seen.add (d.identifier);

        service.removeDevice (id);
    }

    EXPECT_EQ (seen.size(), 6);
    auto unique = seen;
    unique.removeDuplicates (false);
    EXPECT_EQ (unique.size(), 6);

    // An identifier of a device that is gone opens nothing, even when a
    // device of the same name is back.
    service.addDevice ("Rova38");
    EXPECT_EQ (service.openInput (seen[0], &recorder), nullptr);
    EXPECT_EQ (service.openOutput (seen[1]), nullptr);
    EXPECT_EQ (service.openInput ("no such port", &recorder), nullptr);
}

TEST_F (VirtualMidiServiceSimulated, SendReachesTheDeviceOnTheClockThreadInOrder)
{
    // Has no lock: the clock thread writes it while the sender waits, and the test reads it after
    // the send has returned.
    std::vector<Bytes> got;
    bool onClockThread = true;
    service.addDevice ("Pedal", [&] (const juce::MidiMessage& m)
                       {
                           got.push_back (bytesOf (m));
                           onClockThread = onClockThread && clock.isClockThread(); });

    auto out = service.openOutput (identifierOf (service.getOutputDevices(), "Pedal"));
    ASSERT_NE (out, nullptr);

    // uint8 keeps the braced list free of a narrowing conversion, and values up to 49 stay below
    // 0x80, as MIDI data bytes must.
    for (juce::uint8 i = 0; i < 50; ++i)
        out->sendMessageNow (sysEx ({ 0x7D, i }));

    ASSERT_EQ (got.size(), 50u) << "a send returns after its delivery in simulated time";
    for (juce::uint8 i = 0; i < 50; ++i)
        EXPECT_EQ (got[i], (Bytes { 0xF0, 0x7D, i, 0xF7 }));
    EXPECT_TRUE (onClockThread);
}

TEST_F (VirtualMidiServiceSimulated, LoopbackEchoesBeforeTheSendReturns)
{
    const auto through = service.addLoopback();
    const auto inputs = service.getInputDevices();
    auto in = service.openInput (identifierOf (inputs, "Midi Through Port-0"), &recorder);
    auto out = service.openOutput (identifierOf (service.getOutputDevices(), "Midi Through Port-0"));
    ASSERT_NE (in, nullptr);
    ASSERT_NE (out, nullptr);
    EXPECT_EQ (in->getName(), "Midi Through Port-0");
    in->start();

    out->sendMessageNow (sysEx ({ 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x00 }));
    // JUCE counts channels from 1, the status byte from 0: note-on for channel 1 is 0x90.
    out->sendMessageNow (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));

    const auto echoed = recorder.get();
    ASSERT_EQ (echoed.size(), 2u);
    EXPECT_EQ (echoed[0], (Bytes { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x00, 0xF7 }));
    EXPECT_EQ (echoed[1], (Bytes { 0x90, 60, 100 }));
    EXPECT_TRUE (recorder.allOnClockThread);
    // The service hands its callbacks a null source, so code listening on a virtual input must not
    // rely on that pointer.
    EXPECT_TRUE (recorder.sourceWasNull);
    EXPECT_EQ (service.getReceived (through).size(), 2u);
}

TEST_F (VirtualMidiServiceSimulated, OnlyStartedInputsReceive)
{
    const auto id = service.addDevice ("Pedal");
    auto in = service.openInput (identifierOf (service.getInputDevices(), "Pedal"), &recorder);
    ASSERT_NE (in, nullptr);

    // Sent before start, so it is lost; start does not deliver it late. The same goes for 0x03
    // after stop, which leaves only F0 02 F7.
    service.sendFromDevice (id, sysEx ({ 0x01 }));
    in->start();
    service.sendFromDevice (id, sysEx ({ 0x02 }));
    in->stop();
    service.sendFromDevice (id, sysEx ({ 0x03 }));

    EXPECT_EQ (recorder.get(), (std::vector<Bytes> { { 0xF0, 0x02, 0xF7 } }));
}

TEST_F (VirtualMidiServiceSimulated, DelayedDeviceMessagesArriveWhenTimeGetsThere)
{
    const auto id = service.addDevice ("Pedal");
    auto in = service.openInput (identifierOf (service.getInputDevices(), "Pedal"), &recorder);
    in->start();

    // The delay comes from the clock, not the service: the device sends from inside an event at
    // 40, so 39 ms bring nothing and one more brings the message.
    clock.schedule (this, 40, [&]
                    { service.sendFromDevice (id, sysEx ({ 0x05 })); });

    clock.advance (39);
    EXPECT_TRUE (recorder.get().empty());
    clock.advance (1);
    EXPECT_EQ (recorder.get().size(), 1u);
}

TEST_F (VirtualMidiServiceSimulated, UnplugWhilePortsAreOpenSilencesThemWithoutHarm)
{
    int deviceGot = 0;
    const auto id = service.addDevice ("Pedal", [&] (const juce::MidiMessage&)
                                       { ++deviceGot; });
    auto in = service.openInput (identifierOf (service.getInputDevices(), "Pedal"), &recorder);
    auto out = service.openOutput (identifierOf (service.getOutputDevices(), "Pedal"));
    in->start();

    // Something already on its way when the cable is pulled is lost too.
    clock.schedule (this, 5, [&]
                    { service.sendFromDevice (id, sysEx ({ 0x09 })); });
    service.removeDevice (id);
    EXPECT_FALSE (service.isPresent (id));
    EXPECT_TRUE (service.getInputDevices().isEmpty());

    // Three ways to use a pulled device: from an open output, directly from the device, and,
    // during the advance, from the event queued for 5. None may arrive.
    out->sendMessageNow (sysEx ({ 0x01 }));
    service.sendFromDevice (id, sysEx ({ 0x02 }));
    clock.advance (10);
    in->stop();
    in->start();

    EXPECT_EQ (deviceGot, 0);
    EXPECT_TRUE (recorder.get().empty());
    // Counts port objects, not devices, so both stay at 1 until the ports are destroyed below.
    EXPECT_EQ (service.getOpenInputCount(), 1);
    EXPECT_EQ (service.getOpenOutputCount(), 1);

    in.reset();
    out.reset();
    EXPECT_EQ (service.getOpenInputCount(), 0);
    EXPECT_EQ (service.getOpenOutputCount(), 0);
    service.removeDevice (id); // twice: ignored
}

TEST_F (VirtualMidiServiceSimulated, PortsMayOutliveTheService)
{
    auto shortLived = std::make_unique<VirtualMidiService> (clock);
    shortLived->addDevice ("Pedal");
    auto in = shortLived->openInput (identifierOf (shortLived->getInputDevices(), "Pedal"), &recorder);
    auto out = shortLived->openOutput (identifierOf (shortLived->getOutputDevices(), "Pedal"));
    ASSERT_NE (in, nullptr);
    ASSERT_NE (out, nullptr);
    in->start();

    // From here the ports live without the service; they still have to know their name and ignore
    // a send. The clock belongs to the fixture and goes on.
    shortLived.reset();

    out->sendMessageNow (sysEx ({ 0x01 }));
    clock.advance (10);
    EXPECT_EQ (in->getName(), "Pedal");
    in.reset();
    out.reset();
    EXPECT_TRUE (recorder.get().empty());
}

TEST_F (VirtualMidiServiceSimulated, OpeningNeedsACallbackAndAPortOfThatKind)
{
    service.addDevice ("Only in", "", {});
    service.addDevice ("", "Only out", {});
    const auto inId = identifierOf (service.getInputDevices(), "Only in");
    const auto outId = identifierOf (service.getOutputDevices(), "Only out");

    EXPECT_EQ (service.openInput (inId, nullptr), nullptr);
    // An identifier stands for one direction of a port, so it opens nothing on the other side.
    EXPECT_EQ (service.openOutput (inId), nullptr);
    EXPECT_EQ (service.openInput (outId, &recorder), nullptr);
    EXPECT_NE (service.openInput (inId, &recorder), nullptr);
    EXPECT_NE (service.openOutput (outId), nullptr);
}

//==============================================================================
TEST (VirtualMidiServiceRealTime, DeliversOnTheClockThreadWithoutBeingDriven)
{
    VirtualMidiService service;
    EXPECT_FALSE (service.getClock().isSimulated());

    std::promise<bool> delivered;
    service.addDevice ("Pedal", [&] (const juce::MidiMessage&)
                       { delivered.set_value (service.getClock().isClockThread()); });
    auto out = service.openOutput (identifierOf (service.getOutputDevices(), "Pedal"));
    out->sendMessageNow (sysEx ({ 0x01 }));

    // In real time the send may return before the callback has run, so the result is awaited; the
    // 5 seconds only limit a failure.
    auto f = delivered.get_future();
    ASSERT_EQ (f.wait_for (std::chrono::seconds (5)), std::future_status::ready);
    EXPECT_TRUE (f.get());
}

TEST (VirtualMidiServiceRealTime, UnplugDuringTrafficIsSafe)
{
    // Devices keep sending from another thread while they are pulled out and
    // the host closes its ports: nothing may crash or touch freed memory.
    VirtualMidiService service;
    // Shared by the 20 rounds, so its count keeps growing, and each round compares with its own
    // reading rather than with 0.
    Recorder recorder (service.getClock());

    for (int round = 0; round < 20; ++round)
    {
        const auto id = service.addDevice ("Pedal", [] (const juce::MidiMessage&) {});
        auto in = service.openInput (identifierOf (service.getInputDevices(), "Pedal"), &recorder);
        auto out = service.openOutput (identifierOf (service.getOutputDevices(), "Pedal"));
        // A fatal failure has to leave before the thread starts, since destroying a joinable
        // std::thread ends the program.
        ASSERT_NE (in, nullptr);
        in->start();

        std::thread sender ([&]
                            {
                                for (int i = 0; i < 200; ++i)
                                {
                                    service.sendFromDevice (id, sysEx ({ 0x01 }));
                                    out->sendMessageNow (sysEx ({ 0x02 }));
                                } });

        service.removeDevice (id);
        // Read after removeDevice has returned: from then on nothing may be delivered, even if the
        // sender is still in its loop.
        const auto countAfterUnplug = recorder.get().size();
        in.reset();
        // The sender uses id and out by reference, so it has to finish before they leave scope at
        // the end of the round.
        sender.join();
        EXPECT_EQ (recorder.get().size(), countAfterUnplug) << "nothing arrives once the device is gone";
    }
}
} // namespace
