/*
 * Drives the model by posting request messages and looking at the answers that come back through
 * the message loop. RecordingController keeps the answers, ModelHarness posts a request and waits,
 * and FixtureFirmware supplies hand-made images. A table of images checks how the model cuts an
 * image into packages at F7, rewinds on an update request and reads the MIDI id; further tests
 * cover the shipped firmware and the revision, product and help texts. The package position lives
 * in the model between requests, so the order of requests within a test matters.
 */
#include "model/Model.h"
#include "messages/ControllerIF.h"
#include "messages/Messages.h"
#include "model/FirmwareClass.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<juce::uint8>;

// Keeps every message the model posts, alive, in order of arrival.
struct RecordingController : public controller::ControllerIF
{
    // Messages are reference counted, and storing a Ptr takes a share in the message, so it
    // outlives the delivery. The const_cast is needed because Ptr holds a non-const pointer.
    void receiveMessage (const message::BaseMessage& m) override
    {
        received.emplace_back (const_cast<message::BaseMessage*> (&m));
    }

    // A wrong class or an index past the end throws, which GoogleTest reports as a failure of that
    // test. The reference stays valid while the controller lives, even when the vector grows,
    // because the vector holds pointers.
    template <typename MessageClass>
    const MessageClass& at (std::size_t i) const
    {
        const auto* m = dynamic_cast<const MessageClass*> (received.at (i).get());
        if (m == nullptr)
            throw std::runtime_error ("message " + std::to_string (i) + " is of another class");
        return *m;
    }

    std::vector<juce::Message::Ptr> received;
};

// An image in a heap block of exactly its size, so that a read past the end
// is a real overflow (and AddressSanitizer sees it).
struct FixtureFirmware : public FirmwareBaseClass
{
    // The stated size is separate from the number of bytes, so a case can claim less than the
    // block holds. An empty image leaves data null.
    FixtureFirmware (const Bytes& bytes, juce::int64 statedSize, int svn = 7)
        : FirmwareBaseClass ("Fixture", "0.1", svn)
        , storage (bytes.empty() ? nullptr : new juce::uint8[bytes.size()])
    {
        std::copy (bytes.begin(), bytes.end(), storage.get());
        data = storage.get();
        size = statedSize;
    }

    std::unique_ptr<juce::uint8[]> storage;
};

Bytes toBytes (const juce::Array<juce::uint8>& a)
{
    return Bytes (a.begin(), a.end());
}

// Posts requests to the model and waits for its answers to arrive.
class ModelHarness
{
public:
    explicit ModelHarness (FirmwareBaseClass* firmware)
        : model (&controller, firmware) {}

    // A void function because ASSERT_* returns from the function it stands in. It leaves only
    // request(), so a caller carries on after a failure.
    void request (message::BaseMessage* m, std::size_t answersExpected)
    {
        const auto target = controller.received.size() + answersExpected;
        model.post (m);
        ASSERT_TRUE (testsupport::pumpUntil ([&]
                                             { return controller.received.size() >= target; }));
        // With no answer expected the wait above is met at once, so this is what gives the model
        // time to handle the message. Otherwise it gives surplus answers the chance to show up.
        testsupport::pumpPending();
        ASSERT_EQ (controller.received.size(), target) << "unexpected extra answers";
    }

    const message::NextPackageResponse& nextPackage()
    {
        request (new message::NextPackageRequest(), 1);
        return controller.at<message::NextPackageResponse> (controller.received.size() - 1);
    }

    juce::uint16 midiId()
    {
        request (new message::MidiIdRequest(), 1);
        return controller.at<message::MidiIdResponse> (controller.received.size() - 1).midiId;
    }

    // Declared before the model, so it is built first and destroyed last; the model gets its
    // address.
    RecordingController controller;
    model::Model model;
};

// One image with the packages it must be cut into. statedSize may be smaller than the image, and
// midiId is the value expected from bytes 4 and 5.
struct CuttingCase
{
    const char* name;
    Bytes image;
    juce::int64 statedSize;
    std::vector<Bytes> packages;
    juce::uint16 midiId;
};

std::vector<CuttingCase> cuttingCases()
{
    // Three messages of 9, 11 and 8 bytes, 28 together. Bytes 4 and 5 are 0x12 and 0x34, read high
    // byte first as 0x1234.
    const Bytes three { 0xF0, 0x00, 0x6B, 0x2E, 0x12, 0x34, 0x10, 0x01, 0xF7, 0xF0, 0x00, 0x6B, 0x2E, 0x12, 0x34, 0x20, 0x00, 0x01, 0x7F, 0xF7, 0xF0, 0x00, 0x6B, 0x2E, 0x12, 0x34, 0x30, 0xF7 };
    // A package ends with its F7, and whatever is left after the last F7 forms a package of its
    // own. With the size stated as 11, the second package is just the two bytes at 9 and 10. The
    // MIDI id needs six bytes: five give 0, and six give the last two whole, so 0x80 and 0xFF make
    // 0x80FF.
    return {
        { "Empty", {}, 0, {}, 0 },
        { "SingleF7", { 0xF7 }, 1, { { 0xF7 } }, 0 },
        { "TwoF7InARow", { 0xF0, 0x01, 0xF7, 0xF7 }, 4, { { 0xF0, 0x01, 0xF7 }, { 0xF7 } }, 0 },
        { "NoTrailingF7",
          { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x10, 0xF7, 0xF0, 0x01, 0x02 },
          11,
          { { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x10, 0xF7 }, { 0xF0, 0x01, 0x02 } },
          0x003B },
        { "NoF7AtAll", { 0xF0, 0x00, 0x6B, 0x2E, 0xAB, 0xCD }, 6, { { 0xF0, 0x00, 0x6B, 0x2E, 0xAB, 0xCD } }, 0xABCD },
        { "SeveralMessages",
          three,
          static_cast<juce::int64> (three.size()),
          { Bytes (three.begin(), three.begin() + 9), Bytes (three.begin() + 9, three.begin() + 20), Bytes (three.begin() + 20, three.end()) },
          0x1234 },
        // Bytes beyond the stated size are not part of the image.
        { "SizeEndsInsideAMessage",
          three,
          11,
          { Bytes (three.begin(), three.begin() + 9), Bytes (three.begin() + 9, three.begin() + 11) },
          0x1234 },
        { "TooShortForMidiId", { 0xF0, 0x00, 0x6B, 0x2E, 0x12 }, 5, { { 0xF0, 0x00, 0x6B, 0x2E, 0x12 } }, 0 },
        { "JustLongEnoughForMidiId", { 0xF0, 0x00, 0x6B, 0x2E, 0x80, 0xFF }, 6, { { 0xF0, 0x00, 0x6B, 0x2E, 0x80, 0xFF } }, 0x80FF },
    };
}

void PrintTo (const CuttingCase& c, std::ostream* os)
{
    *os << c.name;
}

class ModelCutting : public ::testing::TestWithParam<CuttingCase>
{
protected:
    // The order counts here: harness takes the address of firmware, so firmware must be built
    // first. Each test gets a fresh pair, starting at package 0.
    FixtureFirmware firmware { GetParam().image, GetParam().statedSize };
    ModelHarness harness { &firmware };
    const juce::uint32 count = static_cast<juce::uint32> (GetParam().packages.size());
};

TEST_P (ModelCutting, HandsOutEveryPackageInOrderThenEmptyOnes)
{
    const auto& expected = GetParam().packages;

    for (juce::uint32 k = 0; k < count; ++k)
    {
        const auto& r = harness.nextPackage();
        EXPECT_EQ (r.packageIndex, k);
        EXPECT_EQ (r.packageCount, count);
        EXPECT_EQ (toBytes (r.package), expected[k]) << "package " << k;
    }

    // An empty package marks the end while the index still counts, so with 3 packages the next
    // answers carry 3, 4 and 5.
    for (juce::uint32 k = count; k < count + 3; ++k)
    {
        const auto& r = harness.nextPackage();
        EXPECT_EQ (r.packageIndex, k) << "the index goes on growing past the end";
        EXPECT_EQ (r.packageCount, count);
        EXPECT_TRUE (r.package.isEmpty());
    }
}

TEST_P (ModelCutting, UpdateRequestRewindsToTheFirstPackage)
{
    const auto& expected = GetParam().packages;

    // At least one request even for an empty image: 0 packages give 1 request, and 3 packages give
    // 2, which stops in the middle. That way there is a position to rewind from.
    for (juce::uint32 k = 0; k < count / 2 + 1; ++k)
        harness.nextPackage();

    harness.request (new message::UpdateRequest(), 0);

    const auto& r = harness.nextPackage();
    EXPECT_EQ (r.packageIndex, 0u);
    EXPECT_EQ (r.packageCount, count);
    EXPECT_EQ (toBytes (r.package), expected.empty() ? Bytes() : expected.front());
}

TEST_P (ModelCutting, MidiIdComesFromTheImageWhereverTheCuttingIs)
{
    EXPECT_EQ (harness.model.getMidiId(), GetParam().midiId);
    EXPECT_EQ (harness.midiId(), GetParam().midiId);

    harness.nextPackage();
    EXPECT_EQ (harness.midiId(), GetParam().midiId);

    for (juce::uint32 k = 0; k < count + 1; ++k)
        harness.nextPackage();
    EXPECT_EQ (harness.midiId(), GetParam().midiId);
}

INSTANTIATE_TEST_SUITE_P (Table,
                          ModelCutting,
                          ::testing::ValuesIn (cuttingCases()),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

TEST (Model, BareDescriptorGivesNoPackagesAndMidiIdZero)
{
    FirmwareBaseClass bare ("Bare", "0", 1);
    ModelHarness harness (&bare);

    for (juce::uint32 k = 0; k < 2; ++k)
    {
        const auto& r = harness.nextPackage();
        EXPECT_EQ (r.packageIndex, k);
        EXPECT_EQ (r.packageCount, 0u);
        EXPECT_TRUE (r.package.isEmpty());
    }

    EXPECT_EQ (harness.midiId(), 0);
}

TEST (Model, ShippedImageIsCutInto540Packages)
{
    FirmwareClass firmware;
    ModelHarness harness (&firmware);
    Bytes joined;

    for (juce::uint32 k = 0; k < 540; ++k)
    {
        const auto& r = harness.nextPackage();
        ASSERT_EQ (r.packageIndex, k);
        ASSERT_EQ (r.packageCount, 540u);

        // The first package has 9 bytes, the last 16 and the 538 between them 599, which gives
        // 322287 bytes in all.
        const auto expectedSize = k == 0 ? 9 : k == 539 ? 16
                                                        : 599;
        ASSERT_EQ (r.package.size(), expectedSize) << "package " << k;
        ASSERT_EQ (r.package.getFirst(), 0xF0) << "package " << k;
        ASSERT_EQ (r.package.getLast(), 0xF7) << "package " << k;
        joined.insert (joined.end(), r.package.begin(), r.package.end());
    }

    // Joined again, the packages must equal the image byte for byte, so nothing was lost or
    // doubled at a cut.
    EXPECT_EQ (joined, Bytes (firmware.getData(), firmware.getData() + firmware.getSize()));

    const auto& end = harness.nextPackage();
    EXPECT_EQ (end.packageIndex, 540u);
    EXPECT_TRUE (end.package.isEmpty());

    EXPECT_EQ (harness.midiId(), 0x003B);
}

TEST (Model, SvnAnswerIsTheImageRevisionAsDecimalText)
{
    FirmwareClass firmware;
    ModelHarness harness (&firmware);

    harness.request (new message::SVNNumberRequest(), 1);
    const auto& r = harness.controller.at<message::SVNUpdate> (0);
    EXPECT_EQ (r.svnNumber, "268578817");
    EXPECT_EQ (r.source, message::SVNUpdate::fromImage);
    EXPECT_EQ (harness.model.getSvnText(), "268578817");
}

TEST (Model, SvnTextOfNegativeRevisionHasMinusSign)
{
    FixtureFirmware firmware ({ 0xF7 }, 1, -5);
    ModelHarness harness (&firmware);

    harness.request (new message::SVNNumberRequest(), 1);
    EXPECT_EQ (harness.controller.at<message::SVNUpdate> (0).svnNumber, "-5");
}

TEST (Model, ProductInfoUsesTheNameCurrentAtEachRequest)
{
    FirmwareClass firmware;
    ModelHarness harness (&firmware);

    harness.request (new message::ProductInfoRequest(), 1);
    EXPECT_EQ (harness.controller.at<message::ProductInfoResponse> (0).text,
               "This software updater will update your Rova38 firmware to version 1.0.8");

    // The model was given the descriptor's address, so a change after construction must show in
    // the next answer. Text stored at the start would still carry the old name.
    firmware.setName ("Rova38 MkII");
    harness.request (new message::ProductInfoRequest(), 1);
    EXPECT_EQ (harness.controller.at<message::ProductInfoResponse> (1).text,
               "This software updater will update your Rova38 MkII firmware to version 1.0.8");
}

TEST (Model, IgnoresMessagesItDoesNotHandle)
{
    FixtureFirmware firmware ({ 0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7 }, 6);
    ModelHarness harness (&firmware);
    // Moves the position to 1 first, so a rewind would show as index 0 and a skip as index 2.
    harness.nextPackage();

    harness.request (new message::CloseRequest(), 0);
    harness.request (new message::ProgressUpdate (0.5), 0);
    harness.request (new message::NextPackageResponse (0, 2, {}), 0);
    harness.request (new message::SVNUpdate (message::SVNUpdate::fromDevice, "1"), 0);
    harness.request (new message::BaseMessage (18), 0);

    // Nothing was rewound or skipped.
    const auto& r = harness.nextPackage();
    EXPECT_EQ (r.packageIndex, 1u);
    EXPECT_EQ (toBytes (r.package), (Bytes { 0xF0, 0x02, 0xF7 }));
}

class ModelHelpText : public ::testing::Test
{
protected:
    void SetUp() override
    {
        harness.request (new message::HelpRequest(), 1);
        text = harness.controller.at<message::HelpResponse> (0).text.toStdString();

        std::size_t start = 0;
        // Cuts at each line feed: two lines that both end in one give two entries and an empty
        // rest, while a last line without one would end up in rest.
        for (auto lf = text.find ('\n'); lf != std::string::npos; lf = text.find ('\n', start))
        {
            lines.push_back (text.substr (start, lf - start));
            start = lf + 1;
        }
        rest = text.substr (start);
    }

    FirmwareClass firmware;
    ModelHarness harness { &firmware };
    std::string text;
    std::vector<std::string> lines; // each without its LF
    std::string rest; // after the last LF
};

TEST_F (ModelHelpText, HasItsExactLengthAndLineBreaks)
{
    EXPECT_EQ (text, harness.model.getHelpText().toStdString());
    // This counts UTF-8 bytes. The loop below admits nothing but printable ASCII and line feeds,
    // so bytes and characters are the same number.
    EXPECT_EQ (text.size(), 995u);
    EXPECT_EQ (lines.size(), 22u);
    EXPECT_EQ (rest, "") << "the last line ends with a line feed too";
    EXPECT_EQ (text.rfind ("\nFirmware Update Procedure.\n", 0), 0u);

    for (auto c : text)
        EXPECT_TRUE (c == '\n' || (c >= 0x20 && c < 0x7F)) << "character " << static_cast<int> (c);
}

TEST_F (ModelHelpText, KeepsTheLeadingBlanksOfTheSteps)
{
    // Must stop here when the count is wrong, since the indexes below go up to 21.
    ASSERT_EQ (lines.size(), 22u);
    EXPECT_EQ (lines[0], "");
    EXPECT_EQ (lines[1], "Firmware Update Procedure.");
    EXPECT_EQ (lines[2], "The procedure requires a PC or Mac machine with a standard USB Interface and a 9V/300mA DC power supply.");
    EXPECT_EQ (lines[3], "");
    EXPECT_EQ (lines[6], " 1. Unplug all cables from the pedal.");
    EXPECT_EQ (lines[11], " 6. Release the footswitch.");
    EXPECT_EQ (lines[12], "");
    EXPECT_EQ (lines[15], " 7. Launch the firmware update application (where you are now).");
    EXPECT_EQ (lines[16], " 8. If device lists your pedal with: \"boot\" in its name, you are ready to FWupdate. If not, retry the previous steps.");
    EXPECT_EQ (lines[17], " 9. Press the update button.");
    EXPECT_EQ (lines[18], "10. Wait for the progress bar to reach 100% and for the pedal to automatically startup.");
    EXPECT_EQ (lines[19], "");
    EXPECT_EQ (lines[20], "Trouble Shooting:");
    EXPECT_EQ (lines[21], " - Please quit any MIDI related application on your machine as it might interfere with the fwupdater.");

    // Steps 1 to 9 are indented by one blank so that their numbers line up with 10.
    for (int step = 1; step <= 9; ++step)
        EXPECT_NE (std::find_if (lines.begin(), lines.end(), [step] (const std::string& l)
                                 { return l.rfind (" " + std::to_string (step) + ". ", 0) == 0; }),
                   lines.end())
            << "step " << step;
}
} // namespace
