/*
 * Sends a whole firmware image to a simulated pedal over virtual MIDI and checks how it ends:
 * flashed or refused, under which name and revision, and after how long the pedal is back. The
 * link is the host's side, and waits on the sleeper move the simulated time in which the pedal
 * erases, restarts and answers. A run goes openDevice, sendImage, reconnect, then readRevision;
 * the pedal has to exist before the link opens. The pedal's report gives its own view of the same
 * transfer. The last test works on bare ports in real time.
 */
#include "pedal/SimulatedPedal.h"
#include "midi/SysEx.h"
#include "model/firmware/ImageFormat.h"
#include "support/SimulatedMidi.h"

#include <functional>
#include <future>
#include <gtest/gtest.h>

namespace
{
using model::ImageFormat;
using pedal::PedalOptions;
using pedal::SimulatedPedal;
using Bytes = std::vector<juce::uint8>;

constexpr juce::uint16 pedalId = ImageFormat::midiId;

const Bytes& shippedImage()
{
    static const auto image = ImageFormat::makeImage (ImageFormat::makeFirmwareBinary (ImageFormat::shippedBlockCount), ImageFormat::shippedRevision);
    return image;
}

/** Drives the link the way an update run does: the first package, 40 erase
    polls of 500 ms, the rest one every gapMs, then the link closed and
    reopened once a second. */
class PedalSimulated : public ::testing::Test
    , protected testsupport::SimulatedMidi
{
protected:
    // afterPackage gets the index of the package just sent, before any time passes. On return the
    // clock has moved 40 × 500 = 20000 ms for the first package and gapMs for every later one, the
    // last included, so the pedal is then already gapMs past the finish message.
    void sendImage (int gapMs = 125, const std::function<void (int)>& afterPackage = {})
    {
        const auto packages = testsupport::cutIntoPackages (shippedImage());

        for (size_t i = 0; i < packages.size(); ++i)
        {
            link.sendSysEx (packages[i]);

            if (afterPackage)
                afterPackage (static_cast<int> (i));

            // The else belongs to this if, since the loop body has no if of its own.
            if (i == 0)
                for (int poll = 0; poll < 40; ++poll)
                    sleeper.sleep (500);
            else
                sleeper.sleep (gapMs);
        }
    }

    /** The attempt (1 ... 30) on which the link found a pedal, or 0. */
    int reconnect()
    {
        // Attempt n opens n × 1000 ms after the close. After sendImage with a gap of 125 that is
        // 125 ms more since the last package: for a restart of 7000 ms attempt 6 comes at 6125,
        // too early, and attempt 7 at 7125 finds the pedal.
        link.closeDevice();
        sleeper.sleep (1000);

        for (int attempt = 1; attempt <= 30; ++attempt)
        {
            const bool found = link.openDevice (pedalId);
            sleeper.sleep (1000);

            if (found)
                return attempt;
        }

        return 0;
    }

    std::optional<juce::String> readRevision()
    {
        juce::Array<juce::uint8> reply;

        // Joins the two halves of the id: << binds tighter than |, so 0x12 and 0x34 would give
        // 0x1234.
        if (! link.sendAndReceive (midi::SysEx::makeRequestBody (link.getMidiIdHigh() << 8 | link.getMidiIdLow(), midi::SysEx::CmdReadRevision), reply, 20))
            return std::nullopt;

        return midi::SysEx::decodeRevisionText (reply);
    }

    juce::String deviceName() const
    {
        juce::String name;
        link.getDeviceName (name);
        return name;
    }
};

TEST_F (PedalSimulated, ShippedImageIsFlashedInSimulatedTime)
{
    ASSERT_EQ (shippedImage().size(), ImageFormat::shippedImageSize);
    SimulatedPedal pedal (service);
    const auto wallStart = juce::Time::getMillisecondCounterHiRes();

    ASSERT_TRUE (link.openDevice (pedalId));
    EXPECT_EQ (deviceName(), "Rova38 boot");
    // 0x10022F00 is 268578560 in decimal, the text the refused runs below expect too.
    EXPECT_EQ (readRevision(), juce::String (0x10022F00));

    sendImage();
    const auto attempt = reconnect();
    const auto revision = readRevision();

    const auto wallMs = juce::Time::getMillisecondCounterHiRes() - wallStart;
    RecordProperty ("wallMs", static_cast<int> (wallMs));
    RecordProperty ("simulatedMs", static_cast<int> (clock.now()));
    std::cout << "whole flash: " << clock.now() << " ms simulated in " << wallMs << " ms of wall time\n";

    EXPECT_EQ (attempt, 4) << "back 4 s after the finish message";
    EXPECT_EQ (deviceName(), "Rova38");
    EXPECT_EQ (revision, juce::String ("268578817"));
    // 20000 + 539 × 125 = 87375 ms; the seconds spent in reconnect come on top.
    EXPECT_GT (clock.now(), 20000 + 539 * 125);

    const auto report = pedal.getReport();
    EXPECT_TRUE (report.flashed) << report.refusal;
    EXPECT_EQ (report.blocksAccepted, ImageFormat::shippedBlockCount);
    EXPECT_EQ (report.sequenceErrors + report.checksumErrors + report.messagesLost, 0);
    EXPECT_TRUE (report.imageBytes() == shippedImage()) << "the pedal got the image byte for byte";
    // n blocks have n - 1 gaps between them, and each has to be exactly the 125 ms that sendImage
    // waited.
    EXPECT_EQ (report.dataGapsMs, std::vector<juce::int64> (ImageFormat::shippedBlockCount - 1, 125));
    EXPECT_EQ (pedal.getPortName(), "Rova38");
    EXPECT_EQ (pedal.getRevision(), ImageFormat::shippedRevision);
    EXPECT_LT (wallMs, 10000.0);
}

//==============================================================================
struct RunCase
{
    const char* name;
    std::function<void (PedalOptions&)> configure;
    int gapMs;
    bool flashed;
    int reconnectAttempt; // 0: never back
    const char* portName;
    const char* revision; // nullptr: no answer
};

// PedalSimulated is already a ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PedalSimulatedRun : public PedalSimulated
    , public ::testing::WithParamInterface<RunCase>
{
};

TEST_P (PedalSimulatedRun, EndsAsThePedalDecides)
{
    const auto& c = GetParam();
    PedalOptions options;
    if (c.configure)
        c.configure (options);

    SimulatedPedal pedal (service, options);
    ASSERT_TRUE (link.openDevice (pedalId));

    sendImage (c.gapMs);

    EXPECT_EQ (pedal.getReport().flashed, c.flashed) << pedal.getReport().refusal;
    // A pedal that refused the image is still on its boot ports, so attempt 1 finds it; a flashed
    // one is away until its restart ends.
    EXPECT_EQ (reconnect(), c.reconnectAttempt);
    EXPECT_EQ (deviceName(), c.portName);

    const auto revision = readRevision();
    // Must stop the test on a mismatch, because *revision below is undefined on an empty optional.
    ASSERT_EQ (revision.has_value(), c.revision != nullptr);
    if (c.revision != nullptr)
    {
        EXPECT_EQ (*revision, juce::String (c.revision));
    }
}

// Rows give name, options, gap, flashed, reconnect attempt, port name and revision. Two refusals
// turn on a comparison of times: an erase of 21000 ms outlasts the 40 × 500 = 20000 ms the host
// waits, and a gap of 100 ms undercuts a minimum of 110. A restart of 30000 ms is met only by the
// last attempt, at 30125 ms, as attempt 29 comes at 29125.
const RunCase runCases[] = {
    { "Healthy", {}, 125, true, 4, "Rova38", "268578817" },
    { "HealthyAtAutoUpdatePace", {}, 100, true, 4, "Rova38", "268578817" },
    { "ComesBackAfterSevenSeconds", [] (PedalOptions& o)
      { o.restartMs = 7000; },
      125,
      true,
      7,
      "Rova38",
      "268578817" },
    { "ComesBackJustInTime", [] (PedalOptions& o)
      { o.restartMs = 30000; },
      125,
      true,
      30,
      "Rova38",
      "268578817" },
    { "NeverComesBack", [] (PedalOptions& o)
      { o.comesBackAfterRestart = false; },
      125,
      true,
      0,
      "",
      nullptr },
    { "WrongRevisionAfterFlash", [] (PedalOptions& o)
      { o.revisionAfterFlash = 268578816; },
      125,
      true,
      4,
      "Rova38",
      "268578816" },
    { "EraseSlowerThan20s", [] (PedalOptions& o)
      { o.eraseMs = 21000; },
      125,
      false,
      1,
      "Rova38 boot",
      "268578560" },
    { "PackageLost", [] (PedalOptions& o)
      { o.dropDataMessage = 300; },
      125,
      false,
      1,
      "Rova38 boot",
      "268578560" },
    { "PackageCorrupted", [] (PedalOptions& o)
      { o.corruptDataMessage = 538; },
      125,
      false,
      1,
      "Rova38 boot",
      "268578560" },
    { "TooFastForThisPedal", [] (PedalOptions& o)
      { o.minimumGapMs = 110; },
      100,
      false,
      1,
      "Rova38 boot",
      "268578560" },
    { "ShortRevisionReply", [] (PedalOptions& o)
      { o.shortRevisionReply = true; },
      125,
      true,
      4,
      "Rova38",
      nullptr },
};

INSTANTIATE_TEST_SUITE_P (PedalSimulatedCases, PedalSimulatedRun, ::testing::ValuesIn (runCases), [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
TEST_F (PedalSimulated, PulledOutDuringTheTransferNothingBreaks)
{
    SimulatedPedal pedal (service);
    ASSERT_TRUE (link.openDevice (pedalId));

    sendImage (125, [&pedal] (int package)
               {
                   if (package == 100)
                       pedal.unplug(); });

    // Package 0 opens the transfer and is not data; packages 1 to 100 are, and the hundredth was
    // delivered before the unplug.
    EXPECT_EQ (pedal.getReport().dataMessages, 100);
    EXPECT_FALSE (pedal.getReport().flashed);
    EXPECT_FALSE (pedal.isPresent());
    EXPECT_EQ (reconnect(), 0);
}

TEST_F (PedalSimulated, DestroyedWhileRestartingLeavesNothingBehind)
{
    {
        SimulatedPedal pedal (service);
        ASSERT_TRUE (link.openDevice (pedalId));
        sendImage();
        EXPECT_TRUE (pedal.getReport().flashed);
        EXPECT_FALSE (pedal.isPresent());
    }

    sleeper.sleep (10000); // past the moment it would have come back
    EXPECT_TRUE (service.getInputDevices().isEmpty());
    // The restart the pedal had queued has to go with it; left in the queue, it would run for a
    // destroyed object.
    EXPECT_EQ (clock.getPendingCount(), 0);
}

TEST_F (PedalSimulated, AnswerMeantForTheOldPortsIsNotSentOnTheNewOnes)
{
    PedalOptions options;
    options.restartMs = 100;
    options.revisionDelayMs = 150; // still on its way when the pedal restarts
    SimulatedPedal pedal (service, options);
    ASSERT_TRUE (link.openDevice (pedalId));

    const auto packages = testsupport::cutIntoPackages (shippedImage());
    link.sendSysEx (packages.front());
    sleeper.sleep (20000);
    // Leaves out the last package. Writing i + 1 < size avoids size() - 1, which wraps around on
    // an empty list.
    for (size_t i = 1; i + 1 < packages.size(); ++i)
    {
        link.sendSysEx (packages[i]);
        sleeper.sleep (125);
    }

    // Timeline from here: this answer is due at 150 ms, the finish message right after it starts a
    // 100 ms restart, and the listener goes on at 120, between the two. The 200 ms sleep that
    // follows runs to 320, well past the due time.
    link.sendSysEx (midi::SysEx::makeRequestBody (pedalId, midi::SysEx::CmdReadRevision));
    link.sendSysEx (packages.back());
    link.closeDevice();
    sleeper.sleep (120);

    // Listen on the ports that came back, before the old answer falls due.
    struct Listener : juce::MidiInputCallback
    {
        std::atomic<int> count { 0 };
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override { ++count; }
    } listener;

    ASSERT_EQ (pedal.getPortName(), "Rova38");
    auto in = service.openInput (service.getInputDevices()[0].identifier, &listener);
    auto out = service.openOutput (service.getOutputDevices()[0].identifier);
    in->start();
    sleeper.sleep (200);
    EXPECT_EQ (listener.count.load(), 0);

    // The new ports do answer what is asked on them.
    const auto request = midi::SysEx::makeRequest (pedalId, midi::SysEx::CmdReadRevision);
    out->sendMessageNow (juce::MidiMessage (request.getRawDataPointer(), request.size()));
    sleeper.sleep (200);
    EXPECT_EQ (listener.count.load(), 1);
    in.reset();
}

//==============================================================================
TEST (PedalSimulatedRealTime, AnswersIdentifyOnItsOwnInRealTime)
{
    pedal::VirtualMidiService service;
    SimulatedPedal pedal (service);
    ASSERT_EQ (pedal.getPortName(), "Rova38 boot");

    struct Waiter : juce::MidiInputCallback
    {
        std::promise<Bytes> got;
        std::atomic<bool> done { false };

        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& m) override
        {
            // A promise accepts one value and throws on a second, so only the first message
            // counts.
            if (! done.exchange (true))
                got.set_value (Bytes (m.getRawData(), m.getRawData() + m.getRawDataSize()));
        }
    } waiter;

    auto in = service.openInput (service.getInputDevices()[0].identifier, &waiter);
    auto out = service.openOutput (service.getOutputDevices()[0].identifier);
    in->start();
    const auto request = midi::SysEx::makeRequest (pedalId, midi::SysEx::CmdIdentify);
    out->sendMessageNow (juce::MidiMessage (request.getRawDataPointer(), request.size()));

    auto answer = waiter.got.get_future();
    ASSERT_EQ (answer.wait_for (std::chrono::seconds (5)), std::future_status::ready);
    // get() moves the bytes out and works once; the temporary lives until classify has returned.
    EXPECT_EQ (midi::SysEx::classify (answer.get().data(), 9, pedalId), midi::SysEx::Kind::identified);
    in.reset();
}
} // namespace
