#include "midi/Midi.h"
#include "model/firmware/ImageFormat.h"
#include "pedal/ClockSleeper.h"
#include "pedal/SimClock.h"
#include "pedal/SimulatedPedal.h"
#include "pedal/VirtualMidiService.h"
#include "support/BlockingPortService.h"
#include "support/SimulatedMidi.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <thread>

namespace
{
constexpr juce::uint16 pedalId = 0x003B;

struct WhileStuckCase
{
    const char* name;
    std::function<void (midi::Midi&)> call;
};

void PrintTo (const WhileStuckCase& c, std::ostream* os) { *os << c.name; }

class MidiStuckSend : public ::testing::TestWithParam<WhileStuckCase>
{
};

// A send that the driver never lets return (on the worker) must not hold up
// what another thread does with the link: the teardown's close above all.
// With the port lock held across the send, each of these waits for good.
TEST_P (MidiStuckSend, HoldsNothingAnotherThreadWaitsFor)
{
    pedal::SimClock clock { pedal::SimClock::Mode::simulated };
    pedal::VirtualMidiService service { clock };
    testsupport::BlockingPortService ports { service };
    pedal::ClockSleeper sleeper { clock };
    pedal::SimulatedPedal pedal { service };
    midi::Midi link { ports, sleeper };

    ASSERT_TRUE (link.openDevice (pedalId));
    ports.blockSend (1);

    const auto firmware = model::ImageFormat::makeFirmwareBinary (1);
    const auto package = testsupport::toArray (model::ImageFormat::makeDataMessage (1, firmware.data()));
    std::atomic<bool> sent { false };
    std::thread worker ([&]
                        { sent = link.sendSysEx (package); });
    ASSERT_TRUE (ports.waitUntilBlocked (10000));

    juce::WaitableEvent done;
    std::thread other ([&]
                       {
                           GetParam().call (link);
                           done.signal(); });

    const bool returned = done.wait (5000);
    ports.release();
    other.join();
    worker.join();

    EXPECT_TRUE (returned) << "waited behind the stuck send";
    EXPECT_TRUE (sent) << "the send that was under way did not complete";
}

INSTANTIATE_TEST_SUITE_P (Midi,
                          MidiStuckSend,
                          ::testing::Values (WhileStuckCase { "closeDevice", [] (midi::Midi& link)
                                                              { link.closeDevice(); } },
                                             WhileStuckCase { "getDeviceName", [] (midi::Midi& link)
                                                              {
                                                                  juce::String name;
                                                                  link.getDeviceName (name); } }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });
} // namespace
