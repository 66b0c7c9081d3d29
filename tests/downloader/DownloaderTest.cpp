#include "downloader/Downloader.h"
#include "messages/Messages.h"
#include "model/FirmwareClass.h"
#include "model/Model.h"
#include "model/firmware/ImageFormat.h"
#include "pedal/SimulatedPedal.h"
#include "protocol/Schedule.h"
#include "support/FailingPorts.h"
#include "support/MessageLoop.h"
#include "support/PedalFaults.h"
#include "support/RecordingPacing.h"
#include "support/RunWaits.h"
#include "support/SimulatedMidi.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <numeric>
#include <vector>

using testsupport::RunWaits;

namespace
{
using Bytes = std::vector<std::uint8_t>;

/** What the downloader reported, in order, as plain values. */
struct Posted
{
    int type;
    double progress = 0.0;
    int status = -1;
    juce::String text {};
    int reason = 0;
    int pedalsAnswering = 0;
};

/**
    Stands where the controller stands for the downloader: routes package
    requests to the model and its answers back, and records everything else
    the downloader posts. Hooks let a test act when a given message passes.
*/
class RoutingController : public controller::ControllerIF
{
public:
    void receiveMessage (const message::BaseMessage& m) override
    {
        using T = message::MessageType;
        switch (static_cast<T> (m.type))
        {
            case T::NextPackageRequest:
                model->forward (m);
                return;
            case T::NextPackageResponse:
                ++responses;
                if (onResponse)
                    onResponse (responses);
                if (responses == replaceResponse)
                {
                    // Another package than the one the model handed out.
                    const auto& r = static_cast<const message::NextPackageResponse&> (m);
                    downloader->post (new message::NextPackageResponse (replacementIndex, r.packageCount, r.package));
                    return;
                }
                downloader->forward (m);
                return;
            case T::ProgressUpdate:
                posted.push_back ({ m.type, static_cast<const message::ProgressUpdate&> (m).progress });
                break;
            case T::UpdateStatus:
            {
                const auto& update = static_cast<const message::UpdateStatus&> (m);
                posted.push_back ({ m.type, 0.0, update.status, {}, update.reason });
                break;
            }
            case T::SVNUpdate:
            {
                const auto& svn = static_cast<const message::SVNUpdate&> (m);
                EXPECT_EQ (svn.source, message::SVNUpdate::fromDevice);
                posted.push_back ({ m.type, 0.0, -1, svn.svnNumber });
                break;
            }
            case T::DeviceFound:
            {
                const auto& found = static_cast<const message::DeviceFound&> (m);
                posted.push_back ({ m.type, 0.0, -1, found.deviceName, 0, found.pedalsAnswering });
                break;
            }
            case T::DeviceNotFound:
            {
                // The problem stands in the reason, its detail in the text.
                const auto& notFound = static_cast<const message::DeviceNotFound&> (m);
                posted.push_back ({ m.type, 0.0, -1, notFound.detail, notFound.problem });
                break;
            }
            default:
                posted.push_back ({ m.type });
                break;
        }

        if (onPosted)
            onPosted (posted.back());
    }

    // Counts the stored messages of one type. The default status of -1 switches the status filter
    // off; any value from 0 up also has to match.
    int count (message::MessageType type, int status = -1) const
    {
        int n = 0;
        for (const auto& p : posted)
            n += (p.type == static_cast<int> (type) && (status < 0 || p.status == status)) ? 1 : 0;
        return n;
    }

    // Grows until a test clears it. findPedal() does so at its end, so counts taken after a run
    // leave out the search for the pedal.
    std::vector<Posted> posted;
    // Neither pointer is owned or tested for null before use. Both must be set before the first
    // package message arrives, and downloader must be set again whenever the object is replaced.
    model::Model* model = nullptr;
    downloader::Downloader* downloader = nullptr;
    // Never set back, so a second run on the same controller goes on counting where the first one
    // stopped.
    int responses = 0;
    std::function<void (int)> onResponse;
    int replaceResponse = -1; // the response (counted from 1) that goes astray
    juce::uint32 replacementIndex = 0;
    std::function<void (const Posted&)> onPosted;
};

/** An image other than the shipped one, for runs of a few packages. */
class FixtureFirmware : public FirmwareBaseClass
{
public:
    // The base class is constructed before image exists, so data and size can be filled in only in
    // the body, once the bytes have been moved to their final place.
    explicit FixtureFirmware (Bytes imageBytes)
        : FirmwareBaseClass ("Rova38", "test", model::ImageFormat::shippedRevision)
        , image (std::move (imageBytes))
    {
        // Points into image, which is const and therefore never reallocates. The pointer holds for
        // as long as this object lives.
        data = image.data();
        size = static_cast<juce::int64> (image.size());
    }

    const Bytes image;
};

// Yields blocks + 2 packages, with the erase message in front and the finish message behind: one
// block makes an image of 3 packages.
Bytes imageOfBlocks (int blocks)
{
    using F = model::ImageFormat;
    return F::makeImage (F::makeFirmwareBinary (blocks), F::shippedRevision);
}

/** The simulated link, with every SysEx send taking sendMs of simulated
    time after the message has gone out, and every listing of the ports
    listMs, as a busy MIDI service can. */
class SlowSendLink : public midi::MidiIf
{
public:
    SlowSendLink (midi::MidiIf& linkToUse, pedal::SimClock& clockToUse, int sendMsToTake, int listMsToTake = 0)
        : link (linkToUse)
        , clock (clockToUse)
        , sendMs (sendMsToTake)
        , listMs (listMsToTake)
    {
    }

    using midi::MidiIf::openDevice;
    bool openDevice (juce::uint16 id, const std::vector<midi::PortPair>& ignored) override { return link.openDevice (id, ignored); }
    std::vector<midi::PortPair> getAnsweringPairs() const override { return link.getAnsweringPairs(); }
    std::vector<midi::PortPair> getUnopenedPairs() const override { return link.getUnopenedPairs(); }
    juce::String getServiceProblem() const override { return link.getServiceProblem(); }
    juce::String getPlaceOf (const midi::PortPair& pair) const override { return link.getPlaceOf (pair); }
    void closeDevice() override { link.closeDevice(); }
    void getDeviceName (juce::String& name) const override { link.getDeviceName (name); }
    midi::PortPair getOpenPair() const override { return link.getOpenPair(); }
    std::vector<midi::PortPair> getPairs() const override
    {
        clock.advance (listMs);
        return link.getPairs();
    }
    void getPortLists (juce::Array<juce::MidiDeviceInfo>& inputs, juce::Array<juce::MidiDeviceInfo>& outputs) const override
    {
        link.getPortLists (inputs, outputs);
        clock.advance (listMs);
    }
    bool sendAndReceive (const juce::Array<juce::uint8>& request, juce::Array<juce::uint8>& reply, int maxPolls) override
    {
        return link.sendAndReceive (request, reply, maxPolls);
    }
    bool sendSysEx (const juce::Array<juce::uint8>& bytes) override
    {
        // From the refused send on, the link takes nothing: its ports gone.
        if (refuseFromSend > 0 && ++sends >= refuseFromSend)
            return false;

        const auto sent = link.sendSysEx (bytes);
        clock.advance (sendMs);
        return sent;
    }

    /** The 1-based send of the run from which every send fails; 0: none. */
    int refuseFromSend = 0;
    juce::uint8 getMidiIdHigh() const override { return link.getMidiIdHigh(); }
    juce::uint8 getMidiIdLow() const override { return link.getMidiIdLow(); }

private:
    midi::MidiIf& link;
    pedal::SimClock& clock;
    const int sendMs;
    const int listMs;
    int sends = 0;
};

/**
    A downloader with a simulated pedal behind the MIDI link, in simulated
    time: the pacing moves the clock instead of sleeping.
*/
struct Harness
{
    // Builds from the outside in: the pedal on the simulated MIDI service, the clock hooks of the
    // pacing, then model and downloader, which are given raw pointers to members of this object.
    // The hooks are in place before the downloader receives the pacing, so no wait can run without
    // a clock behind it.
    explicit Harness (pedal::PedalOptions options = {},
                      bool autoUpdate = false,
                      std::unique_ptr<FirmwareBaseClass> image = std::make_unique<FirmwareClass>())
        : firmware (std::move (image))
    {
        pedal = std::make_unique<pedal::SimulatedPedal> (sim.service, options);
        pacing.now = [this]
        { return static_cast<double> (sim.clock.now()); };
        pacing.advance = [this] (int ms)
        { sim.clock.advance (ms); };
        model = std::make_unique<model::Model> (&controller, firmware.get());
        downloader = std::make_unique<downloader::Downloader> (&controller, &sim.link, autoUpdate, &pacing);
        // The controller can be wired up only now, as model and downloader both need its address
        // when they are constructed.
        controller.model = model.get();
        controller.downloader = downloader.get();
    }

    ~Harness()
    {
        // Ends the downloader while the controller, link and pacing it works with are still alive.
        downloader.reset();
    }

    /** From here on every send takes sendMs of simulated time, and every
        listing of the ports listMs. */
    void slowSends (int sendMs, bool autoUpdate, int listMs = 0)
    {
        downloader.reset();
        slowLink = std::make_unique<SlowSendLink> (sim.link, sim.clock, sendMs, listMs);
        downloader = std::make_unique<downloader::Downloader> (&controller, slowLink.get(), autoUpdate, &pacing);
        controller.downloader = downloader.get();
    }

    /** From here on the downloader works over this link. */
    void useLink (midi::MidiIf& other, bool autoUpdate)
    {
        downloader.reset();
        downloader = std::make_unique<downloader::Downloader> (&controller, &other, autoUpdate, &pacing);
        controller.downloader = downloader.get();
    }

    // Hands the downloader a MIDI id answer and pumps messages until it reports the pedal as found
    // or not found. Either report ends the wait, so success here does not prove that the pedal was
    // found. A failing ASSERT leaves just this method, and the calling test carries on.
    void findPedal()
    {
        downloader->post (new message::MidiIdResponse (model::ImageFormat::midiId));
        ASSERT_TRUE (testsupport::pumpUntil ([this]
                                             { return controller.count (message::MessageType::DeviceFound)
                                                          + controller.count (message::MessageType::DeviceNotFound)
                                                      > 0; }));
        // Drops the reports of the search, so that later counts and comparisons begin with the
        // run.
        controller.posted.clear();
    }

    /** Presses update and waits until the worker has finished the run. A
        run that ends at its first send can be over before a look at the
        worker sees it running: its failure report counts as its start. */
    void runUpdate()
    {
        downloader->post (new message::UpdateRequest());
        ASSERT_TRUE (testsupport::pumpUntil ([this]
                                             { return downloader->isThreadRunning()
                                                      || controller.count (message::MessageType::UpdateStatus, message::UpdateStatus::failure) > 0; },
                                             10000));
        ASSERT_TRUE (testsupport::pumpUntil ([this]
                                             { return ! downloader->isThreadRunning(); },
                                             20000));
        testsupport::pumpPending();
    }

    // Cuts the image the model hands out into its messages, which gives the reference for what the
    // pedal should have received.
    std::vector<Bytes> packages() const
    {
        std::vector<Bytes> result;
        for (const auto& p : testsupport::cutIntoPackages (Bytes (firmware->getData(), firmware->getData() + firmware->getSize())))
            result.push_back (testsupport::toBytes (p));
        return result;
    }

    // Picks the image messages out of everything the pedal received. The length is tested first,
    // so byte 6 is read only where it exists.
    std::vector<Bytes> receivedByPedal() const
    {
        std::vector<Bytes> result;
        for (const auto& r : pedal->getReport().received)
            if (r.bytes.size() > 7 && r.bytes[6] != 0x00 && r.bytes[6] != 0x03) // image messages only
                result.push_back (r.bytes);
        return result;
    }

    /** When each image message after the erase reached the pedal. */
    std::vector<juce::int64> imageArrivalsAfterErase() const
    {
        std::vector<juce::int64> result;
        // The same filter as in receivedByPedal(); the two have to be changed together, or the
        // arrival times no longer belong to the packages compared there.
        for (const auto& r : pedal->getReport().received)
            if (r.bytes.size() > 7 && r.bytes[6] != 0x00 && r.bytes[6] != 0x03)
                result.push_back (r.timeMs);
        // The first arrival is the erase message. The erase polls follow it, so its distance to
        // the next message is no package gap. An image of 540 packages leaves 539 times.
        if (! result.empty())
            result.erase (result.begin());
        return result;
    }

    // Reduces the stored messages to progress, status and revision in their original order, so
    // that other messages cannot shift the positions that expectReports() compares.
    std::vector<Posted> runReports() const
    {
        std::vector<Posted> result;
        for (const auto& p : controller.posted)
            if (p.type == static_cast<int> (message::MessageType::ProgressUpdate)
                || p.type == static_cast<int> (message::MessageType::UpdateStatus)
                || p.type == static_cast<int> (message::MessageType::SVNUpdate))
                result.push_back (p);
        return result;
    }

    // Members are destroyed in reverse order of declaration, so the downloader has to stay below
    // the link, the pacing and the controller it uses.
    testsupport::SimulatedMidi sim;
    std::unique_ptr<pedal::SimulatedPedal> pedal;
    // Owns the image for the whole test; the model is given just the raw pointer, so this has to
    // outlive it.
    std::unique_ptr<FirmwareBaseClass> firmware;
    RoutingController controller;
    std::unique_ptr<model::Model> model;
    testsupport::RecordingPacing pacing;
    std::unique_ptr<SlowSendLink> slowLink;
    std::unique_ptr<downloader::Downloader> downloader;
};

constexpr auto progressType = static_cast<int> (message::MessageType::ProgressUpdate);
constexpr auto statusType = static_cast<int> (message::MessageType::UpdateStatus);
constexpr auto svnType = static_cast<int> (message::MessageType::SVNUpdate);

/** The reports of a run that goes through: erase, packages, revision. */
std::vector<Posted> expectedReports (int packageCount, const juce::String& revision)
{
    std::vector<Posted> expected;
    // The erase takes up the first tenth of the progress: 40 polls of 0.0025 each end at 0.1,
    // where the package formula below takes over.
    for (int i = 1; i <= 40; ++i)
    {
        expected.push_back ({ statusType, 0.0, message::UpdateStatus::erasing });
        expected.push_back ({ progressType, 0.0025 * i });
    }
    // A 41st erasing status without a progress step comes before the switch to updating.
    expected.push_back ({ statusType, 0.0, message::UpdateStatus::erasing });
    expected.push_back ({ statusType, 0.0, message::UpdateStatus::updating });

    // The remaining 0.9 is shared out by package count, and the first package is already covered
    // by the erase. With 540 packages, k = 270 gives 0.55 and the last, k = 539, about 0.9983, so
    // 1.0 is not reported here. With one package the loop adds nothing.
    for (int k = 1; k < packageCount; ++k)
        expected.push_back ({ progressType, 0.1 + 0.9 * k / packageCount });

    expected.push_back ({ statusType, 0.0, message::UpdateStatus::restarting });
    expected.push_back ({ statusType, 0.0, message::UpdateStatus::reconnected });
    expected.push_back ({ svnType, 0.0, -1, revision });
    return expected;
}

// Compares two report lists entry by entry. The size check comes first and leaves the function on
// a mismatch, so the loop cannot read past the end of the shorter list.
void expectReports (const std::vector<Posted>& actual, const std::vector<Posted>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE ("report " + std::to_string (i));
        EXPECT_EQ (actual[i].type, expected[i].type);
        // A tolerance, because the downloader may reach the same progress by a different sequence
        // of floating-point steps.
        EXPECT_NEAR (actual[i].progress, expected[i].progress, 1e-9);
        EXPECT_EQ (actual[i].status, expected[i].status);
        EXPECT_EQ (actual[i].text, expected[i].text);
        EXPECT_EQ (actual[i].reason, expected[i].reason);
    }
}

//==============================================================================
struct WholeRunCase
{
    const char* name;
    bool autoUpdate;
    int packageGapMs;
    bool echoingLink = false;
};

// Named in test listings by its name, not by a dump of its bytes.
void PrintTo (const WholeRunCase& c, std::ostream* os)
{
    *os << c.name;
}

class DownloaderWholeRun : public ::testing::TestWithParam<WholeRunCase>
{
};

TEST_P (DownloaderWholeRun, FlashesTheImageAndReadsBackItsRevision)
{
    pedal::PedalOptions options;
    options.echoRequests = GetParam().echoingLink;
    Harness h (options, GetParam().autoUpdate);
    h.findPedal();
    h.runUpdate();

    // Every message of the image reached the pedal once, in order, byte for byte.
    const auto packages = h.packages();
    ASSERT_EQ (packages.size(), 540u);
    EXPECT_EQ (h.receivedByPedal(), packages);

    const auto report = h.pedal->getReport();
    EXPECT_TRUE (report.flashed) << report.refusal;
    EXPECT_EQ (report.messagesLost, 0);
    EXPECT_EQ (h.pedal->getRevision(), 0x10023001);

    expectReports (h.runReports(), expectedReports (540, "268578817"));

    // 40 erase polls, a fixed gap after each of the other 539 packages, then
    // the restart: 1 s after closing, and one 1-s wait per reopen attempt.
    // The pedal is gone for 4 s from its last package, so the 4th attempt
    // (at 125 + 1000 + 3 x 1000 ms = 4125 ms) finds it.
    std::vector<int> expectedWaits (40, 500);
    expectedWaits.insert (expectedWaits.end(), 539, GetParam().packageGapMs);
    expectedWaits.insert (expectedWaits.end(), 5, 1000);
    EXPECT_EQ (h.pacing.getWorkerWaits(), expectedWaits);
    EXPECT_EQ (h.downloader->getRetryBudget(), 5);
}

INSTANTIATE_TEST_SUITE_P (Downloader,
                          DownloaderWholeRun,
                          ::testing::Values (WholeRunCase { "interactive", false, 125 },
                                             WholeRunCase { "autoupdate", true, 100 },
                                             // Each request's echo comes first: the revision's
                                             // answer is still the pedal's reply, not the echo.
                                             WholeRunCase { "autoupdateThroughAnEchoingLink", true, 100, true }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
struct PaceCase
{
    const char* name;
    bool autoUpdate;
    int pace;
    int sendMs; ///< simulated time each send takes
    int lateAfterPackage; ///< 1-based among the packages after the first; 0: none
    int lateMs;
};

class DownloaderPace : public ::testing::TestWithParam<PaceCase>
{
};

TEST_P (DownloaderPace, GapsCountFromTheStartOfEachSendAndNeverCatchUp)
{
    const auto& c = GetParam();
    Harness h ({}, c.autoUpdate);
    // Has to come before findPedal(), because it replaces the downloader.
    if (c.sendMs > 0)
        h.slowSends (c.sendMs, c.autoUpdate);
    // Wait indices start at 0 and the erase polls take 0 to 39, so the gap after package n has
    // index 40 + n - 1. For package 10 that is 49, and this one wait is made 30 ms longer.
    if (c.lateAfterPackage > 0)
        h.pacing.lateBy = [c] (int waitIndex)
        { return waitIndex == 40 + c.lateAfterPackage - 1 ? c.lateMs : 0; };

    h.findPedal();
    h.runUpdate();
    EXPECT_TRUE (h.pedal->getReport().flashed) << h.pedal->getReport().refusal;

    // 539 packages after the erase (538 data, the finish): a send's own time
    // is inside the gap, not added to it; a late wake-up lengthens its own
    // gap only, and the package after it still waits a whole pace.
    const auto arrivals = h.imageArrivalsAfterErase();
    ASSERT_EQ (arrivals.size(), 539u);

    // Only expected is filled here; gaps starts empty. 539 arrivals have 538 distances, each as
    // long as the pace or the send, whichever is longer: 125 ms with a 40 ms send, but 130 ms when
    // a 130 ms send meets a pace of 100.
    std::vector<juce::int64> gaps, expected (538, std::max (c.pace, c.sendMs));
    for (size_t i = 1; i < arrivals.size(); ++i)
        gaps.push_back (arrivals[i] - arrivals[i - 1]);
    // Only the late gap grows. For package 10 of the late case, entry 9 becomes 100 + 30 = 130 and
    // entry 10 stays at 100; a downloader that caught up would shorten it to 70.
    if (c.lateAfterPackage > 0)
        expected[static_cast<size_t> (c.lateAfterPackage - 1)] += c.lateMs;

    EXPECT_EQ (gaps, expected);
    EXPECT_EQ (arrivals.back() - arrivals.front(), std::accumulate (expected.begin(), expected.end(), juce::int64 { 0 }));
}

INSTANTIATE_TEST_SUITE_P (Downloader,
                          DownloaderPace,
                          ::testing::Values (PaceCase { "slowSendInteractive", false, 125, 40, 0, 0 },
                                             PaceCase { "slowSendAutoupdate", true, 100, 40, 0, 0 },
                                             PaceCase { "sendLongerThanThePace", true, 100, 130, 0, 0 },
                                             PaceCase { "lateWakeUp", true, 100, 0, 10, 30 },
                                             PaceCase { "lateWakeUpAfterASlowSend", false, 125, 20, 300, 80 }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

TEST (DownloaderPaceAroundListings, ListingThePortsNeverShortensTheGapAfterASend)
{
    // The transfer looks at the port lists every tenth of the image; a
    // listing that took its time from the gap after the send before it would
    // give the pedal less than a pace for that message.
    constexpr int listMs = 5;

    for (const bool autoUpdate : { false, true })
    {
        SCOPED_TRACE (autoUpdate ? "autoupdate" : "interactive");
        const auto pace = autoUpdate ? protocol::Schedule::autoUpdatePackageGapMs : protocol::Schedule::packageGapMs;
        Harness h ({}, autoUpdate);
        h.slowSends (0, autoUpdate, listMs);
        h.findPedal();
        h.runUpdate();
        EXPECT_TRUE (h.pedal->getReport().flashed) << h.pedal->getReport().refusal;

        const auto arrivals = h.imageArrivalsAfterErase();
        ASSERT_EQ (arrivals.size(), 539u);

        int afterListing = 0;
        for (size_t i = 1; i < arrivals.size(); ++i)
        {
            const auto gap = arrivals[i] - arrivals[i - 1];
            EXPECT_TRUE (gap == pace || gap == pace + listMs) << "gap " << i << ": " << gap << " ms";
            afterListing += gap == pace + listMs ? 1 : 0;
        }

        // A listing before the first message of each tenth and before the
        // last: the listing lengthens those gaps, it shortens none.
        EXPECT_GE (afterListing, 9);
    }
}

//==============================================================================
class DownloaderReconnect : public ::testing::TestWithParam<int>
{
};

TEST_P (DownloaderReconnect, PedalBackOnTheKthAttempt)
{
    // Attempt k is made 125 + 1000 + (k - 1) x 1000 ms after the last package.
    const int k = GetParam();
    pedal::PedalOptions options;
    options.restartMs = 1000 * (k - 1) + 1100;

    Harness h (options);
    h.findPedal();
    h.runUpdate();

    const auto waits = h.pacing.getWorkerWaits();
    ASSERT_GE (waits.size(), RunWaits::at (RunWaits::firstReconnect + 1 + k));
    EXPECT_EQ (std::vector<int> (waits.begin() + RunWaits::firstReconnect, waits.end()), std::vector<int> (static_cast<size_t> (1 + k), 1000));
    EXPECT_EQ (h.runReports().back().text, "268578817");
    EXPECT_EQ (h.controller.count (message::MessageType::UpdateStatus, message::UpdateStatus::failure), 0);
}

INSTANTIATE_TEST_SUITE_P (Downloader, DownloaderReconnect, ::testing::Values (1, 2, 30));

TEST (DownloaderReconnectFailure, PedalNeverBackEndsTheRunWithOneFailure)
{
    pedal::PedalOptions options;
    options.comesBackAfterRestart = false;

    Harness h (options);
    h.findPedal();
    h.runUpdate();

    const auto reports = h.runReports();
    ASSERT_GE (reports.size(), 2u);
    const auto lastPackageProgress = 0.1 + 0.9 * 539 / 540;
    // The bar stays where the transfer got to: nothing moves it after the
    // last package.
    ASSERT_GE (reports.size(), 3u);
    EXPECT_EQ (reports[reports.size() - 3].type, progressType);
    EXPECT_NEAR (reports[reports.size() - 3].progress, lastPackageProgress, 1e-9);
    EXPECT_EQ (reports[reports.size() - 2].status, message::UpdateStatus::restarting);
    EXPECT_EQ (reports.back().status, message::UpdateStatus::failure);
    EXPECT_EQ (reports.back().reason, message::UpdateStatus::notBack);
    EXPECT_EQ (h.controller.count (message::MessageType::UpdateStatus, message::UpdateStatus::failure), 1);
    EXPECT_EQ (h.controller.count (message::MessageType::UpdateStatus, message::UpdateStatus::restarting), 1);
    EXPECT_EQ (h.controller.count (message::MessageType::UpdateStatus, message::UpdateStatus::reconnected), 0);
    EXPECT_EQ (h.controller.count (message::MessageType::SVNUpdate), 0);

    const auto waits = h.pacing.getWorkerWaits();
    EXPECT_EQ (std::vector<int> (waits.begin() + RunWaits::firstReconnect, waits.end()), std::vector<int> (31, 1000));
}

TEST (DownloaderReconnectFailure, SmallImageEndsAfterOneSeriesWithTheBarWhereTheTransferLeftIt)
{
    pedal::PedalOptions options;
    options.comesBackAfterRestart = false;

    // One data block: erase, data, finish. The bar is far from full when the
    // series fails, and the run still ends with that one failure.
    Harness h (options, false, std::make_unique<FixtureFirmware> (imageOfBlocks (1)));
    h.findPedal();
    h.runUpdate();

    EXPECT_TRUE (h.pedal->getReport().flashed);
    EXPECT_EQ (h.controller.count (message::MessageType::UpdateStatus, message::UpdateStatus::failure), 1);

    const auto reports = h.runReports();
    ASSERT_GE (reports.size(), 2u);
    EXPECT_EQ (reports.back().status, message::UpdateStatus::failure);
    EXPECT_EQ (reports.back().reason, message::UpdateStatus::notBack);
    ASSERT_GE (reports.size(), 3u);
    EXPECT_EQ (reports[reports.size() - 3].type, progressType);
    EXPECT_DOUBLE_EQ (reports[reports.size() - 3].progress, 0.1 + 0.9 * 2 / 3);
    EXPECT_EQ (reports[reports.size() - 2].status, message::UpdateStatus::restarting);

    const auto waits = h.pacing.getWorkerWaits();
    EXPECT_EQ (static_cast<int> (waits.size()), 40 + 2 + 31);
}

//==============================================================================
TEST (DownloaderRevision, AnswerOnTheThirdRequestLeavesABudgetOfThree)
{
    pedal::PedalOptions options;
    options.answerRevisionFromRequest = 3;
    options.restartMs = 1100; // back on the first attempt

    Harness h (options);
    h.findPedal();
    h.runUpdate();

    const auto waits = h.pacing.getWorkerWaits();
    // restart: 1 s + one attempt; then two 1-s waits between revision requests
    EXPECT_EQ (std::vector<int> (waits.begin() + RunWaits::firstReconnect, waits.end()), std::vector<int> (4, 1000));
    EXPECT_EQ (h.downloader->getRetryBudget(), 3);
    EXPECT_EQ (h.runReports().back().text, "268578817");
    EXPECT_EQ (h.pedal->getReport().revisionRequests, 3);
}

TEST (DownloaderRevision, MismatchIsRetriedOnRequestUntilTheBudgetIsSpent)
{
    pedal::PedalOptions options;
    options.revisionAfterFlash = 0x10023000;
    options.answerRevisionFromRequest = 3; // budget 3 after the run

    Harness h (options);
    h.findPedal();
    h.runUpdate();
    ASSERT_EQ (h.downloader->getRetryBudget(), 3);

    // The controller asks again while the numbers differ; each request reads
    // once more and uses up one unit, the fourth finds the budget spent.
    for (int request = 1; request <= 4; ++request)
    {
        const auto before = h.controller.posted.size();
        h.downloader->post (new message::SVNNumberRequest());
        ASSERT_TRUE (testsupport::pumpUntil ([&]
                                             { return h.controller.posted.size() > before; }));

        const auto& answer = h.controller.posted.back();
        if (request < 4)
        {
            EXPECT_EQ (answer.text, juce::String (0x10023000)) << request;
        }
        else
        {
            EXPECT_EQ (answer.status, message::UpdateStatus::failure);
            EXPECT_EQ (answer.reason, message::UpdateStatus::revisionDiffers);
        }
    }

    // The retries wait on the downloader's own thread, never on the message
    // thread: the run's waits and then one second before each retry.
    const auto waits = h.pacing.getWaits();
    for (const auto& w : waits)
        EXPECT_TRUE (w.onWorker) << "a wait of " << w.ms << " ms on the message thread";
    ASSERT_GE (waits.size(), 4u);
    for (auto w = waits.end() - 4; w != waits.end(); ++w)
        EXPECT_EQ (w->ms, 1000);
    EXPECT_EQ (h.pacing.getWorkerWaits().size(), RunWaits::at (RunWaits::firstReconnect + 5 + 2 + 4));
    EXPECT_EQ (h.controller.count (message::MessageType::UpdateStatus, message::UpdateStatus::failure), 1);
}

TEST (DownloaderRevision, NoAnswerAtAllFailsAfterFiveRequests)
{
    pedal::PedalOptions options;
    options.answerRevisionFromRequest = 1000;
    options.restartMs = 1100;

    Harness h (options);
    h.findPedal();
    h.runUpdate();

    EXPECT_EQ (h.pedal->getReport().revisionRequests, 5);
    EXPECT_EQ (h.runReports().back().status, message::UpdateStatus::failure);
    EXPECT_EQ (h.runReports().back().reason, message::UpdateStatus::revisionUnreadable);
    EXPECT_EQ (h.controller.count (message::MessageType::SVNUpdate), 0);
    EXPECT_EQ (h.downloader->getRetryBudget(), 0);

    const auto waits = h.pacing.getWorkerWaits();
    EXPECT_EQ (std::vector<int> (waits.begin() + RunWaits::firstReconnect, waits.end()), std::vector<int> (2 + 5, 1000));

    // A later request finds nothing left to spend.
    h.downloader->post (new message::SVNNumberRequest());
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return h.controller.count (message::MessageType::UpdateStatus, message::UpdateStatus::failure) == 2; }));
    EXPECT_EQ (h.pedal->getReport().revisionRequests, 5);
}

// A short reply must lead to the same failure as silence, with no revision reported that was read
// from incomplete data.
TEST (DownloaderRevision, ReplyTooShortToHoldARevisionCountsAsNoAnswer)
{
    pedal::PedalOptions options;
    options.shortRevisionReply = true;
    options.restartMs = 1100;

    Harness h (options);
    h.findPedal();
    h.runUpdate();

    EXPECT_EQ (h.controller.count (message::MessageType::SVNUpdate), 0);
    EXPECT_EQ (h.runReports().back().status, message::UpdateStatus::failure);
    EXPECT_EQ (h.runReports().back().reason, message::UpdateStatus::revisionUnreadable);
}

//==============================================================================
TEST (DownloaderImage, SinglePackageGoesFromEraseStraightToReconnect)
{
    // Only the erase message: the pedal never restarts, stays in its boot
    // loader, and still reports its old revision.
    Harness h ({}, false, std::make_unique<FixtureFirmware> (model::ImageFormat::makeEraseMessage()));
    h.findPedal();
    h.runUpdate();

    const auto reports = h.runReports();
    // A package count of 1 leaves out the package progress, so 80 erase entries, two status
    // changes and the three closing reports remain, 85 in total.
    auto expected = expectedReports (1, juce::String (0x10022F00));
    expectReports (reports, expected);

    const auto waits = h.pacing.getWorkerWaits();
    // With no further package there is no package gap: the 40 polls are followed directly by the
    // wait after closing and the first attempt, which finds a pedal that never left.
    ASSERT_EQ (waits.size(), 40u + 2u);
    EXPECT_EQ (waits[40], 1000);
    EXPECT_EQ (h.receivedByPedal().size(), 1u);
}

TEST (DownloaderImage, SecondUpdateRequestsChangeNothingThePedalReceives)
{
    Harness h;
    h.findPedal();

    // A double click that reaches the model too (it rewinds) while the image
    // is being collected, and another press while the packages are sent.
    h.controller.onResponse = [&h] (int responses)
    {
        if (responses == 1 || responses == 200)
        {
            h.downloader->post (new message::UpdateRequest());
            h.model->post (new message::UpdateRequest());
        }
    };
    h.controller.onPosted = [&h] (const Posted& p)
    {
        if (p.type == progressType && p.progress > 0.5 && p.progress < 0.5 + 1e-3)
            h.downloader->post (new message::UpdateRequest());
    };

    // Posted by hand instead of through runUpdate(), which sends a single request. Waiting for the
    // revision report first makes sure the run has taken place before the thread is expected to be
    // idle.
    h.downloader->post (new message::UpdateRequest());
    h.downloader->post (new message::UpdateRequest());
    ASSERT_TRUE (testsupport::pumpUntil ([&h]
                                         { return h.controller.count (message::MessageType::SVNUpdate) > 0; },
                                         20000));
    ASSERT_TRUE (testsupport::pumpUntil ([&h]
                                         { return ! h.downloader->isThreadRunning(); }));
    testsupport::pumpPending();

    EXPECT_EQ (h.receivedByPedal(), h.packages());
    EXPECT_TRUE (h.pedal->getReport().flashed);
    expectReports (h.runReports(), expectedReports (540, "268578817"));
}

/** The run ended with one failure, the lost link's, and read no revision. */
void expectOneLostLinkFailure (const Harness& h)
{
    const auto reports = h.runReports();
    ASSERT_FALSE (reports.empty());
    EXPECT_EQ (reports.back().status, message::UpdateStatus::failure);
    EXPECT_EQ (reports.back().reason, message::UpdateStatus::linkLost);
    EXPECT_EQ (h.controller.count (message::MessageType::UpdateStatus, message::UpdateStatus::failure), 1);
    EXPECT_EQ (h.controller.count (message::MessageType::SVNUpdate), 0);
}

//==============================================================================
struct LostLinkCase
{
    const char* name;
    int unplugAfterDataMessage;
    int replugAfterMs; ///< the cable put back this long after (0: never)
};

class DownloaderLostLink : public ::testing::TestWithParam<LostLinkCase>
{
};

TEST_P (DownloaderLostLink, PedalGoneBeforeTheLastPackageIsALostLink)
{
    // The cable is pulled after the k-th of the 538 data messages, before the
    // closing message that makes the pedal restart: the ports vanish for good, which the next look at the port
    // lists sees, and the run's failure says so rather than that the pedal
    // did not come back.
    //
    // A cable put back brings the pedal up in its boot loader, which the
    // reconnect finds; its revision is that of no image and says nothing
    // about the run, which lost its link all the same.
    pedal::PedalOptions options;
    options.unplugAfterDataMessage = GetParam().unplugAfterDataMessage;
    options.replugAfterMs = GetParam().replugAfterMs;

    Harness h (options, true);
    h.findPedal();
    h.runUpdate();

    expectOneLostLinkFailure (h);
}

INSTANTIATE_TEST_SUITE_P (Downloader,
                          DownloaderLostLink,
                          ::testing::Values (LostLinkCase { "after_the_first_data_message", 1, 0 },
                                             LostLinkCase { "half_way", 270, 0 },
                                             LostLinkCase { "after_the_last_data_message", 538, 0 },
                                             LostLinkCase { "put_back_5_s_later", 200, 5000 },
                                             LostLinkCase { "put_back_before_the_reconnect", 538, 500 }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

struct RefusedSendCase
{
    const char* name;
    int refusedSend; ///< 1: the erase; 2 on: the data messages after it
};

void PrintTo (const RefusedSendCase& c, std::ostream* os) { *os << c.name; }

class DownloaderRefusedSend : public ::testing::TestWithParam<RefusedSendCase>
{
};

// A send that the link does not take (its ports gone) ends the run there,
// the erase's included: nothing more is sent, no erase wait or reconnect
// follows, and the failure is the lost link's.
TEST_P (DownloaderRefusedSend, EndsTheRunAtOnceAsALostLink)
{
    const auto& c = GetParam();
    Harness h ({}, true);
    h.slowSends (0, true);
    h.findPedal();
    h.slowLink->refuseFromSend = c.refusedSend;
    h.runUpdate();

    expectOneLostLinkFailure (h);
    EXPECT_EQ (h.controller.count (message::MessageType::UpdateStatus, message::UpdateStatus::restarting), 0);
    EXPECT_EQ (h.receivedByPedal().size(), static_cast<size_t> (c.refusedSend - 1));

    // Waits up to the refused send only: none for the erase that was never
    // sent, none for a reconnect.
    const auto waits = h.pacing.getWorkerWaits();
    EXPECT_EQ (waits.size(), c.refusedSend == 1 ? 0u : static_cast<size_t> (40 + c.refusedSend - 2));
}

INSTANTIATE_TEST_SUITE_P (Downloader,
                          DownloaderRefusedSend,
                          ::testing::Values (RefusedSendCase { "the_erase", 1 },
                                             RefusedSendCase { "the_first_data_message", 2 },
                                             RefusedSendCase { "mid_transfer", 271 },
                                             RefusedSendCase { "the_last_message", 540 }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

TEST (DownloaderSlowPedal, AnswerThatTakesASecondIsFoundAtStartAndAfterTheRestart)
{
    pedal::PedalOptions slow;
    slow.identifyDelayMs = 1000;

    for (const bool autoUpdate : { false, true })
    {
        SCOPED_TRACE (autoUpdate ? "autoupdate" : "interactive");
        Harness h (slow, autoUpdate);

        // Done without findPedal(), which clears the reports at its end, while this test has to
        // look at the first one.
        h.downloader->post (new message::MidiIdResponse (model::ImageFormat::midiId));
        ASSERT_TRUE (testsupport::pumpUntil ([&h]
                                             { return ! h.controller.posted.empty(); }));
        ASSERT_EQ (h.controller.posted.front().type, static_cast<int> (message::MessageType::DeviceFound));
        EXPECT_EQ (h.controller.posted.front().text, "Rova38 boot");
        h.controller.posted.clear();

        h.runUpdate();

        EXPECT_TRUE (h.pedal->getReport().flashed);
        expectReports (h.runReports(), expectedReports (540, "268578817"));
        EXPECT_EQ (h.pedal->getRevision(), 0x10023001);
    }
}

//==============================================================================
class DownloaderRunBehindTheSearch : public ::testing::TestWithParam<int>
{
};

TEST_P (DownloaderRunBehindTheSearch, WaitsForTheSearchAndSendsToThePairItFound)
{
    // The update is asked for right behind the search, before the link
    // thread has begun it or while it still waits for a slow answer: the
    // run must neither drop the search nor send beside it.
    pedal::PedalOptions options;
    options.identifyDelayMs = GetParam();
    Harness h (options);

    h.downloader->post (new message::MidiIdResponse (model::ImageFormat::midiId));
    h.runUpdate();

    ASSERT_FALSE (h.controller.posted.empty());
    EXPECT_EQ (h.controller.posted.front().type, static_cast<int> (message::MessageType::DeviceFound));
    EXPECT_EQ (h.receivedByPedal(), h.packages());
    EXPECT_TRUE (h.pedal->getReport().flashed);
    expectReports (h.runReports(), expectedReports (540, "268578817"));
}

INSTANTIATE_TEST_SUITE_P (Downloader, DownloaderRunBehindTheSearch, ::testing::Values (2, 1000), [] (const auto& info)
                          { return info.param < 300 ? "pedal_answers_at_once" : "pedal_answers_after_a_second"; });

//==============================================================================
struct SearchAtThePressCase
{
    const char* name;
    bool samePedal; ///< the search under way finds the pedal the window named; else another one
};

void PrintTo (const SearchAtThePressCase& c, std::ostream* os)
{
    *os << c.name;
}

class DownloaderSearchUnderWayAtThePress : public ::testing::TestWithParam<SearchAtThePressCase>
{
};

TEST_P (DownloaderSearchUnderWayAtThePress, TheRunIsForThePedalTheWindowNamed)
{
    // The window names the pedal it found; then a search begins (closing
    // the link) and update is pressed while it is under way: the pedal was
    // swapped for another that answers slowly, or it is still there.
    const auto& c = GetParam();
    Harness h;
    h.findPedal();

    pedal::PedalOptions slow;
    slow.identifyDelayMs = 200;
    std::unique_ptr<pedal::SimulatedPedal> other;

    if (! c.samePedal)
    {
        h.pedal->unplug();
        other = std::make_unique<pedal::SimulatedPedal> (h.sim.service, slow);
    }

    h.downloader->post (new message::MidiIdResponse (model::ImageFormat::midiId));
    h.runUpdate();

    ASSERT_FALSE (h.runReports().empty());

    if (c.samePedal)
    {
        EXPECT_TRUE (h.pedal->getReport().flashed);
        EXPECT_EQ (h.controller.count (message::MessageType::SVNUpdate), 1);
    }
    else
    {
        EXPECT_EQ (h.runReports().back().status, message::UpdateStatus::failure);
        EXPECT_EQ (h.runReports().back().reason, message::UpdateStatus::pedalChanged);
        EXPECT_EQ (other->getReport().identifyRequests, 1);
        EXPECT_EQ (other->getReport().received.size(), 1u) << "the pedal the window never named was sent the image";
    }
}

INSTANTIATE_TEST_SUITE_P (Downloader,
                          DownloaderSearchUnderWayAtThePress,
                          ::testing::Values (SearchAtThePressCase { "another_pedal_answers", false },
                                             SearchAtThePressCase { "the_named_pedal_answers_again", true }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
struct SearchProblemCase
{
    const char* name;
    const char* serviceProblem; ///< the MIDI service cannot be used, for this reason; nullptr: it can
    const char* heldPort; ///< the input of this name cannot be opened; nullptr: every one can
    bool pedalPlugged;
    int problem; ///< the DeviceNotFound's
};

void PrintTo (const SearchProblemCase& c, std::ostream* os)
{
    *os << c.name;
}

class DownloaderSearchProblem : public ::testing::TestWithParam<SearchProblemCase>
{
};

TEST_P (DownloaderSearchProblem, ANotFoundSaysWhatKeptThePedalFromBeingAsked)
{
    const auto& c = GetParam();
    Harness h;

    if (! c.pedalPlugged)
        h.pedal->unplug();

    h.sim.service.addDevice ("Synth");
    if (c.serviceProblem != nullptr)
        h.sim.service.setServiceProblem (c.serviceProblem);

    testsupport::FailingPorts ports (h.sim.service, c.heldPort != nullptr ? c.heldPort : "", true);
    midi::Midi link (ports, h.sim.sleeper);
    h.useLink (link, true);
    // The downloader goes before the link it uses.
    const struct Release
    {
        Harness& h;
        ~Release() { h.downloader.reset(); }
    } release { h };

    h.downloader->post (new message::MidiIdResponse (model::ImageFormat::midiId));
    ASSERT_TRUE (testsupport::pumpUntil ([&h]
                                         { return h.controller.count (message::MessageType::DeviceNotFound) > 0; }));
    const auto& notFound = h.controller.posted.back();
    EXPECT_EQ (notFound.reason, c.problem);
    EXPECT_EQ (notFound.text, juce::String (c.serviceProblem != nullptr ? c.serviceProblem : ""));
    EXPECT_EQ (h.pedal->getReport().received.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P (
    Downloader,
    DownloaderSearchProblem,
    ::testing::Values (
        SearchProblemCase { "no_midi_service", "/dev/snd/seq: permission denied; is the user in the audio group?", nullptr, true, message::DeviceNotFound::noMidiService },
        SearchProblemCase { "the_pedals_port_held_by_another_program", nullptr, "Rova38 boot", true, message::DeviceNotFound::portNotOpened },
        // A port of another device that cannot be opened is not the pedal's.
        SearchProblemCase { "another_devices_port_held_no_pedal", nullptr, "Synth", false, message::DeviceNotFound::none },
        SearchProblemCase { "nothing_in_the_way_no_pedal", nullptr, nullptr, false, message::DeviceNotFound::none }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
TEST (DownloaderTwoPedals, TheOtherPedalNeverStandsInForTheFlashedOne)
{
    // The pedal to flash never comes back; a second one of the same MIDI id,
    // behind it in the order of the ports, already holds the image's
    // revision and would answer every request.
    Harness h (testsupport::PedalFaults::neverBack());
    pedal::PedalOptions flashedBefore;
    flashedBefore.bootName = "Rova38 boot 2";
    flashedBefore.oldRevision = 0x10023001;
    pedal::SimulatedPedal other (h.sim.service, flashedBefore);

    h.downloader->post (new message::MidiIdResponse (model::ImageFormat::midiId));
    ASSERT_TRUE (testsupport::pumpUntil ([&h]
                                         { return ! h.controller.posted.empty(); }));
    ASSERT_EQ (h.controller.posted.front().type, static_cast<int> (message::MessageType::DeviceFound));
    EXPECT_EQ (h.controller.posted.front().text, "Rova38 boot");
    EXPECT_EQ (h.controller.posted.front().pedalsAnswering, 2);
    h.controller.posted.clear();

    h.runUpdate();

    EXPECT_TRUE (h.pedal->getReport().flashed);
    EXPECT_EQ (h.runReports().back().status, message::UpdateStatus::failure);
    EXPECT_EQ (h.runReports().back().reason, message::UpdateStatus::notBack);
    EXPECT_EQ (h.controller.count (message::MessageType::SVNUpdate), 0);
    EXPECT_EQ (other.getReport().identifyRequests, 1) << "asked at the start only";
    EXPECT_EQ (other.getReport().received.size(), 1u) << "nothing else went to the other pedal";
}

//==============================================================================
struct OtherPedalCase
{
    const char* name;
    bool flashedComesBack;
    bool duringTransfer; ///< plugged in halfway through the image; else as the restart begins
    int othersPlugged;
    int reason; ///< the failure's; unspecified: the run verifies
    bool placed = false; ///< every pedal plugged in at a USB socket of its own, as the platform tells
};

void PrintTo (const OtherPedalCase& c, std::ostream* os)
{
    *os << c.name;
}

class DownloaderOtherPedalDuringTheRun : public ::testing::TestWithParam<OtherPedalCase>
{
};

TEST_P (DownloaderOtherPedalDuringTheRun, NeverVerifiesInPlaceOfTheFlashedOne)
{
    const auto& c = GetParam();
    auto flashed = c.flashedComesBack ? pedal::PedalOptions() : testsupport::PedalFaults::neverBack();
    if (c.placed)
        flashed.place = "usb:1-1";
    Harness h (flashed, true);
    h.findPedal();

    // Pedals of the same name and MIDI id, already holding the image's
    // revision: taken for the flashed one, any of them would verify.
    pedal::PedalOptions holding;
    holding.oldRevision = 0x10023001;
    std::vector<std::unique_ptr<pedal::SimulatedPedal>> others;
    h.controller.onPosted = [&] (const Posted& p)
    {
        const bool now = c.duringTransfer ? p.type == static_cast<int> (message::MessageType::ProgressUpdate) && p.progress >= 0.5
                                          : p.type == static_cast<int> (message::MessageType::UpdateStatus) && p.status == message::UpdateStatus::restarting;
        if (now && others.empty())
        {
            for (int i = 0; i < c.othersPlugged; ++i)
            {
                auto options = holding;
                if (c.placed)
                    options.place = "usb:1-" + juce::String (i + 2);
                others.push_back (std::make_unique<pedal::SimulatedPedal> (h.sim.service, options));
            }
        }
    };

    h.runUpdate();
    h.controller.onPosted = nullptr;

    ASSERT_EQ (static_cast<int> (others.size()), c.othersPlugged);
    EXPECT_TRUE (h.pedal->getReport().flashed);
    for (const auto& other : others)
        EXPECT_EQ (other->getReport().revisionRequests, 0) << "asked for its revision as if it were the flashed pedal";

    if (c.reason == message::UpdateStatus::unspecified)
    {
        ASSERT_EQ (h.controller.count (message::MessageType::SVNUpdate), 1);
        EXPECT_EQ (h.runReports().back().text, "268578817");
        EXPECT_GE (h.pedal->getReport().revisionRequests, 1);
    }
    else
    {
        EXPECT_EQ (h.controller.count (message::MessageType::SVNUpdate), 0);
        EXPECT_EQ (h.runReports().back().status, message::UpdateStatus::failure);
        EXPECT_EQ (h.runReports().back().reason, c.reason);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Downloader,
    DownloaderOtherPedalDuringTheRun,
    ::testing::Values (
        // Seen while the flashed pedal was still there: another pedal.
        OtherPedalCase { "plugged_in_during_the_transfer_flashed_one_never_back", false, true, 1, message::UpdateStatus::notBack },
        OtherPedalCase { "plugged_in_during_the_transfer_flashed_one_back", true, true, 1, message::UpdateStatus::unspecified },
        // Appeared after the flashed pedal's ports went: either new pedal
        // could be the flashed one, so two are refused.
        OtherPedalCase { "two_appear_in_the_restart_flashed_one_never_back", false, false, 2, message::UpdateStatus::morePedalsAfterRestart },
        OtherPedalCase { "two_appear_in_the_restart_flashed_one_back", true, false, 2, message::UpdateStatus::morePedalsAfterRestart },
        // Where the platform tells each pedal's socket, only the flashed
        // one's socket counts: a pedal that appears elsewhere in the restart
        // is never taken for it, and two there are no doubt.
        OtherPedalCase { "placed_one_appears_in_the_restart_flashed_one_never_back", false, false, 1, message::UpdateStatus::notBack, true },
        OtherPedalCase { "placed_two_appear_in_the_restart_flashed_one_back", true, false, 2, message::UpdateStatus::unspecified, true },
        OtherPedalCase { "placed_plugged_in_during_the_transfer_flashed_one_never_back", false, true, 1, message::UpdateStatus::notBack, true }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
TEST (DownloaderReplyFlood, ChatterThroughoutTheRunChangesNeitherOutcomeNorBuffer)
{
    // A pedal that keeps sending replies with its own header: at every wait
    // of the run (erase polls, package gaps, reopen and revision waits) a
    // burst arrives, some shaped like a revision reply of another number.
    const juce::uint8 otherRevision[] = { 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04, 0x00, 0x06, 0x00, 0x00, 0x00 };
    std::vector<juce::uint8> chatter (midi::Midi::maxReplyBytes, 0x11);
    std::copy (otherRevision, otherRevision + 6, chatter.begin());
    const auto burst = std::vector<juce::MidiMessage> { juce::MidiMessage::createSysExMessage (otherRevision, (int) sizeof (otherRevision)),
                                                        juce::MidiMessage::createSysExMessage (chatter.data(), (int) chatter.size()) };

    Harness h ({}, true);
    // Atomic because the waits, and with them the hook below, also run on the worker thread while
    // the test reads from its own.
    std::atomic<int> sent { 0 }, mostBuffered { 0 };
    h.pacing.lateBy = [&] (int)
    {
        for (int i = 0; i < 10; ++i)
        {
            for (const auto& m : burst)
                h.sim.link.handleIncomingMidiMessage (nullptr, m);

            sent += static_cast<int> (burst.size());
            // Keeps the peak instead of the final size, so a reply that is stored and later
            // dropped would still show.
            mostBuffered = juce::jmax (mostBuffered.load(), h.sim.link.getBufferedReplySize());
        }

        // No delay is added, so the chatter leaves the simulated timing as it is.
        return 0;
    };

    h.findPedal();
    h.runUpdate();

    // Each wait sends 10 bursts of 2 messages. The 584 waits of a full run make 11680, so passing
    // 10000 shows that the hook fired throughout the run and not just in one phase.
    EXPECT_GT (sent.load(), 10000);
    EXPECT_EQ (mostBuffered.load(), 0) << "a reply that no request waits for is never kept";
    EXPECT_TRUE (h.pedal->getReport().flashed);
    expectReports (h.runReports(), expectedReports (540, "268578817"));
}

//==============================================================================
struct ShutdownCase
{
    const char* phase;
    // Counted over the waits of the run. With 40 erase polls and 539 package gaps, 3 lies in the
    // erase, 100 among the gaps and 40 + 539 + 10 among the reopen attempts.
    int holdAtWait;
    pedal::PedalOptions options;
};

class DownloaderShutdown : public ::testing::TestWithParam<ShutdownCase>
{
};

TEST_P (DownloaderShutdown, WorkerLeavesItsWaitWhenAskedToExit)
{
    Harness h (GetParam().options);
    h.pacing.holdAt = GetParam().holdAtWait;
    h.findPedal();

    h.downloader->post (new message::UpdateRequest());
    // Waits until the pacing says it is holding, so the stop request is known to meet the worker
    // inside a wait and not between two of them.
    ASSERT_TRUE (testsupport::pumpUntil ([&h]
                                         { return h.pacing.holding.load(); },
                                         20000));

    // Measured in real time, since the simulated clock cannot tell how long a real thread takes to
    // stop.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (h.downloader->stopThread (downloader::Downloader::stopTimeoutMs)) << "the worker had to be killed";
    const auto took = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_LT (took, 1000.0);
    EXPECT_FALSE (h.downloader->isThreadRunning());
}

INSTANTIATE_TEST_SUITE_P (Downloader,
                          DownloaderShutdown,
                          ::testing::Values (ShutdownCase { "erase", 3, {} },
                                             ShutdownCase { "packages", 100, {} },
                                             ShutdownCase { "reconnect", RunWaits::firstReconnect + 10, testsupport::PedalFaults::neverBack() },
                                             ShutdownCase { "revision", RunWaits::firstReconnect + 3, testsupport::PedalFaults::silentAfterRestart() }),
                          [] (const auto& info)
                          { return std::string (info.param.phase); });
//==============================================================================
struct AstrayCase
{
    const char* name;
    int response;
    juce::uint32 index;
};

class DownloaderAstrayPackage : public ::testing::TestWithParam<AstrayCase>
{
};

TEST_P (DownloaderAstrayPackage, EndsTheRunInAReportedFailureAndAnotherPressWorks)
{
    Harness h;
    h.findPedal();
    h.controller.replaceResponse = GetParam().response;
    h.controller.replacementIndex = GetParam().index;

    h.downloader->post (new message::UpdateRequest());
    ASSERT_TRUE (testsupport::pumpUntil ([&h]
                                         { return h.controller.count (message::MessageType::UpdateStatus, message::UpdateStatus::failure) > 0; },
                                         10000))
        << "the run stopped collecting without a word";
    // Delivers what is still queued, so that the count of exactly one failure below would notice a
    // second report.
    testsupport::pumpPending();

    // The failure arises while the packages are being collected, before the worker starts. That is
    // why no erase is reported and the pedal keeps its old contents.
    EXPECT_FALSE (h.downloader->isThreadRunning());
    EXPECT_EQ (h.controller.count (message::MessageType::UpdateStatus, message::UpdateStatus::failure), 1);
    EXPECT_EQ (h.runReports().back().reason, message::UpdateStatus::imageIncomplete);
    EXPECT_EQ (h.controller.count (message::MessageType::UpdateStatus, message::UpdateStatus::erasing), 0);
    EXPECT_TRUE (h.receivedByPedal().empty()) << "nothing of an image that is out of order is sent";

    // The next press starts a whole new run, as a user would try again.
    h.controller.replaceResponse = -1;
    h.controller.posted.clear();
    // The failed run left the model partway through the image. This request rewinds it and is
    // posted before the downloader's, so that collecting starts again at the first package.
    h.model->post (new message::UpdateRequest());
    h.runUpdate();

    // The failed run sent no image message, so what the pedal received must be exactly one
    // complete image.
    EXPECT_EQ (h.receivedByPedal(), h.packages());
    EXPECT_TRUE (h.pedal->getReport().flashed);
    expectReports (h.runReports(), expectedReports (540, "268578817"));
}

INSTANTIATE_TEST_SUITE_P (Downloader,
                          DownloaderAstrayPackage,
                          ::testing::Values (AstrayCase { "skipped_ahead", 100, 100 },
                                             AstrayCase { "repeated", 100, 50 },
                                             AstrayCase { "past_the_end_of_a_longer_image", 2, 600 }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });
} // namespace
