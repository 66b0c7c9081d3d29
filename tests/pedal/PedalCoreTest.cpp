#include "pedal/PedalCore.h"
#include "midi/SysEx.h"
#include "model/firmware/ImageFormat.h"

#include <functional>
#include <gtest/gtest.h>

namespace
{
using model::ImageFormat;
using pedal::PedalCore;
using pedal::PedalOptions;
using Bytes = std::vector<std::uint8_t>;
using Action = PedalCore::Action;

constexpr juce::int32 newRevision = 0x10023001;
// No test here sets the revision a pedal starts with, so this has to equal the default in
// PedalOptions.
constexpr juce::int32 oldRevision = 0x10022F00;
// The counts expected in the bad-image table are worked out for six blocks, so a change here means
// tracing those cases again. The whole image is eight messages: erase, six data messages and
// finish.
constexpr int blockCount = 6;

// Cuts a generated image into its SysEx messages. The end byte can serve as the divider because
// data bytes inside SysEx stay below 0x80. The first element is the erase, then come the data
// messages and last the finish, an order on which the damage functions of the bad-image table
// rely.
std::vector<Bytes> imageMessages (int blocks = blockCount, juce::int32 revision = newRevision)
{
    const auto image = ImageFormat::makeImage (ImageFormat::makeFirmwareBinary (blocks), revision);
    std::vector<Bytes> messages;
    Bytes current;

    for (auto b : image)
    {
        current.push_back (b);
        // std::exchange moves the completed message out and leaves current empty for the next one.
        if (b == ImageFormat::sysExEnd)
            messages.push_back (std::exchange (current, {}));
    }

    return messages;
}

// Puts the command at index 6, where the replies carry theirs too. The id goes in as high byte
// then low byte, so 0x003B becomes 00 3B; both bytes have to stay below 0x80 to be valid SysEx
// data.
Bytes request (std::uint8_t command, juce::uint16 midiId = 0x003B)
{
    return { 0xF0, 0x00, 0x6B, 0x2E, static_cast<std::uint8_t> (midiId >> 8), static_cast<std::uint8_t> (midiId & 0xFF), command, 0xF7 };
}

std::vector<Action> ofType (const PedalCore::Actions& actions, Action::Type type)
{
    std::vector<Action> result;
    for (const auto& a : actions)
        if (a.type == type)
            result.push_back (a);
    return result;
}

// Plug and unplug actions are passed over, and the length is tested first so that index 6 exists
// before it is read. The bytes 00 6B are compared as well, so a foreign SysEx message with the
// same value at index 6 does not count.
int countCommand (const PedalCore::Actions& actions, std::uint8_t command)
{
    int n = 0;
    for (const auto& a : actions)
        if (a.type == Action::Type::send && a.message.size() > 6 && a.message[0] == 0xF0 && a.message[1] == 0x00 && a.message[2] == 0x6B && a.message[6] == command)
            ++n;
    return n;
}

/** The revision a reply message carries, read the way the updater reads it. */
std::optional<juce::int32> revisionIn (const Bytes& message)
{
    // decodeRevision takes the body without F0 and F7, so the first and last bytes are left out
    // and the message must hold at least two. An empty result means that no revision could be
    // read.
    juce::Array<juce::uint8> body;
    body.addArray (message.data() + 1, static_cast<int> (message.size()) - 2);
    return midi::SysEx::decodeRevision (body);
}

/** Feeds the image the way the updater paces it: the erase message, a 20 s
    wait, then one message every gapMs. */
struct Run
{
    PedalCore::Actions actions;
    // When the last message was sent, not when the pedal is ready again; restart times are counted
    // from here. Stays 0 if there was nothing to send.
    juce::int64 finishedAt = 0;
};

// For six blocks started at 0 the erase goes out at 0, the data messages from 20000 to 20625 and
// the finish at 20750. The long wait follows whatever message is first, even if the erase has been
// taken out of the list.
Run sendImage (PedalCore& core, const std::vector<Bytes>& messages, juce::int64 start = 0, int gapMs = 125, int eraseWaitMs = 20000)
{
    Run run;
    auto t = start;

    for (size_t i = 0; i < messages.size(); ++i)
    {
        const auto a = core.receive (messages[i], t);
        // Gathered in the order of the calls, not sorted by time: a notice due when the erase ends
        // is already in the list before the first data message is sent.
        run.actions.insert (run.actions.end(), a.begin(), a.end());
        run.finishedAt = t;
        t += i == 0 ? eraseWaitMs : gapMs;
    }

    return run;
}

PedalCore::Actions ask (PedalCore& core, std::uint8_t command, juce::int64 t)
{
    return core.receive (request (command), t);
}

//==============================================================================
TEST (PedalCore, SwitchedOnItAppearsUnderTheBootLoadersName)
{
    PedalCore core;
    const auto actions = core.powerOn (100);

    // The port appears at the very time passed in, without a start-up delay. A second switch-on
    // gives no action, so the port is not announced twice.
    ASSERT_EQ (actions.size(), 1u);
    EXPECT_EQ (actions[0].type, Action::Type::plugIn);
    EXPECT_EQ (actions[0].timeMs, 100);
    EXPECT_EQ (actions[0].portName, "Rova38 boot");
    EXPECT_TRUE (core.isInBootLoader (100));
    EXPECT_TRUE (core.powerOn (200).empty()) << "already on";
}

TEST (PedalCore, NothingHappensBeforeItIsSwitchedOn)
{
    PedalCore core;
    EXPECT_TRUE (ask (core, midi::SysEx::CmdIdentify, 0).empty());
    EXPECT_EQ (core.getPortName (0), "");
}

TEST (PedalCore, AnswersIdentifyWithinAFewMilliseconds)
{
    PedalCore core;
    core.powerOn (0);
    const auto actions = ask (core, midi::SysEx::CmdIdentify, 1000);

    ASSERT_EQ (actions.size(), 1u);
    EXPECT_EQ (actions[0].type, Action::Type::send);
    EXPECT_LE (actions[0].timeMs - 1000, 5);
    // The byte after the command tells the mode. The restart tests read the same byte to see that
    // the application is running.
    EXPECT_EQ (actions[0].message, (Bytes { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x01, PedalCore::modeBootLoader, 0xF7 }));
    EXPECT_EQ (core.getReport().identifyRequests, 1);
}

TEST (PedalCore, AnswersRevisionWithItsOldRevisionPacked)
{
    PedalCore core;
    core.powerOn (0);
    const auto actions = ask (core, midi::SysEx::CmdReadRevision, 50);

    ASSERT_EQ (actions.size(), 1u);
    EXPECT_EQ (actions[0].message[6], 0x04);
    // SysEx data bytes hold seven bits, so a 32-bit revision travels packed and is compared after
    // decoding.
    EXPECT_EQ (revisionIn (actions[0].message), oldRevision);
    EXPECT_EQ (core.getRevision(), oldRevision);
}

TEST (PedalCore, WholeImageIsFlashedAndThePedalRestartsIntoTheNewFirmware)
{
    PedalCore core;
    core.powerOn (0);
    const auto messages = imageMessages();
    const auto run = sendImage (core, messages);

    const auto& report = core.getReport();
    EXPECT_TRUE (report.flashed) << report.refusal;
    EXPECT_EQ (report.revisionFlashed, newRevision);
    EXPECT_EQ (report.erases, 1);
    EXPECT_EQ (report.dataMessages, blockCount);
    EXPECT_EQ (report.blocksAccepted, blockCount);
    EXPECT_EQ (report.sequenceErrors + report.checksumErrors + report.messagesLost, 0);
    // Gaps lie between data messages, so six blocks give five. The 20 s wait before the first one
    // and the step to the finish are not among them.
    EXPECT_EQ (report.dataGapsMs, std::vector<juce::int64> (blockCount - 1, 125));
    EXPECT_EQ (report.restarts, 1);

    Bytes everything;
    for (const auto& m : messages)
        everything.insert (everything.end(), m.begin(), m.end());
    EXPECT_EQ (report.imageBytes(), everything);

    // Notices: one erase-done when the erase ends, one ack per block.
    EXPECT_EQ (countCommand (run.actions, midi::SysEx::ReplyEraseDone), 1);
    EXPECT_EQ (countCommand (run.actions, midi::SysEx::ReplyPackageAck), blockCount);

    const auto unplugs = ofType (run.actions, Action::Type::unplug);
    const auto plugIns = ofType (run.actions, Action::Type::plugIn);
    ASSERT_EQ (unplugs.size(), 1u);
    ASSERT_EQ (plugIns.size(), 1u);
    // The finish message returns both actions at once: the unplug at its own time and the plug-in
    // 4000 ms later, the default restart time.
    EXPECT_EQ (unplugs[0].timeMs, run.finishedAt);
    EXPECT_EQ (plugIns[0].timeMs, run.finishedAt + 4000);
    EXPECT_EQ (plugIns[0].portName, "Rova38");

    // The port is missing up to the last millisecond of the restart and present from exactly 4000
    // ms on.
    EXPECT_EQ (core.getPortName (run.finishedAt + 3999), "");
    EXPECT_TRUE (ask (core, midi::SysEx::CmdIdentify, run.finishedAt + 2000).empty()) << "silent while restarting";
    EXPECT_EQ (core.getPortName (run.finishedAt + 4000), "Rova38");
    EXPECT_FALSE (core.isInBootLoader (run.finishedAt + 4000));

    const auto identify = ask (core, midi::SysEx::CmdIdentify, run.finishedAt + 5000);
    ASSERT_EQ (identify.size(), 1u);
    EXPECT_EQ (identify[0].message[7], PedalCore::modeApplication);

    const auto revision = ask (core, midi::SysEx::CmdReadRevision, run.finishedAt + 6000);
    ASSERT_EQ (revision.size(), 1u);
    EXPECT_EQ (revisionIn (revision[0].message), newRevision);
}

TEST (PedalCore, EraseDoneNoticeComesWhenTheEraseEnds)
{
    PedalOptions options;
    options.eraseMs = 12000;
    PedalCore core (options);
    core.powerOn (0);
    const auto actions = core.receive (imageMessages().front(), 500);

    // The call that starts the erase already returns the notice, stamped with the end of the
    // erase: 500 + 12000 = 12500.
    ASSERT_EQ (actions.size(), 1u);
    EXPECT_EQ (actions[0].timeMs, 12500);
    EXPECT_EQ (actions[0].message, (Bytes { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x53, 0xF7 }));
}

TEST (PedalCore, WithoutNoticesItSaysNothingDuringTheTransfer)
{
    PedalOptions quiet;
    quiet.sendNotices = false;
    PedalCore core (quiet);
    core.powerOn (0);
    const auto run = sendImage (core, imageMessages());

    // Looks at sends alone, because a flashed pedal restarts and its unplug and plug-in are
    // actions too.
    EXPECT_TRUE (ofType (run.actions, Action::Type::send).empty());
    EXPECT_TRUE (core.getReport().flashed);
}

//==============================================================================
/** Sequence errors count data messages taken whose number does not follow
    the last one taken; a lost or damaged message is never taken. */
struct BadImageCase
{
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    // Sets up faults in the pedal before it is made; left empty when the fault is in the messages.
    std::function<void (PedalOptions&)> configure;
    // Changes the messages before they are sent. Index 0 is the erase, 1 to 6 are the data
    // messages and 7 is the finish, so m[2] is the second block.
    std::function<void (std::vector<Bytes>&)> damage;
    // All cases send at 125 ms; the one about too fast a pace raises the pedal's minimum gap
    // instead.
    int gapMs;
    // Swapping blocks 2 and 3 gives 1, 3, 2, 4, 5, 6: the 3, the 2 and the 4 do not follow the
    // block before them, hence 3. Losing block 3 gives 1, because 4 comes after 2 and the count
    // then runs on from 4. A block sent twice also gives 1, for the repeat.
    int sequenceErrors;
    // A damaged block counts once here and causes one sequence error as well, when the next block
    // arrives and the damaged one is missing from the count.
    int checksumErrors;
    // Data messages that arrive but are not taken; one removed before sending does not count. With
    // a minimum gap of 150 ms and a pace of 125, block 2 is too early, while block 3 comes 250 ms
    // after block 1 and is taken. So 2, 4 and 6 are lost, and 3 and 5 are sequence errors.
    int messagesLost;
};

// Named in test listings by its name, not by a dump of its bytes.
void PrintTo (const BadImageCase& c, std::ostream* os)
{
    *os << c.name;
}

// Holds all bad images to the same outcome: not flashed, a reason given, no restart and the old
// revision kept.
class PedalCoreBadImage : public ::testing::TestWithParam<BadImageCase>
{
};

TEST_P (PedalCoreBadImage, StaysInTheBootLoaderWithItsOldRevision)
{
    const auto& c = GetParam();
    PedalOptions options;
    // Calling an empty std::function throws, so an unset one is skipped; damage is handled the
    // same way below.
    if (c.configure)
        c.configure (options);

    PedalCore core (options);
    core.powerOn (0);
    auto messages = imageMessages();
    if (c.damage)
        c.damage (messages);

    const auto run = sendImage (core, messages, 0, c.gapMs);
    const auto& report = core.getReport();

    EXPECT_FALSE (report.flashed);
    // A failed transfer has to give a reason even when all three counters are zero, as with a
    // wrong finish checksum or no data at all.
    EXPECT_FALSE (report.refusal.empty());
    EXPECT_EQ (report.sequenceErrors, c.sequenceErrors);
    EXPECT_EQ (report.checksumErrors, c.checksumErrors);
    EXPECT_EQ (report.messagesLost, c.messagesLost);
    // Without an unplug no restart has begun. The mode is read 10 s after the last message, well
    // past the default restart time, so a late restart would show too.
    EXPECT_TRUE (ofType (run.actions, Action::Type::unplug).empty());
    EXPECT_TRUE (core.isInBootLoader (run.finishedAt + 10000));
    EXPECT_EQ (core.getPortName (run.finishedAt + 10000), "Rova38 boot");

    const auto revision = ask (core, midi::SysEx::CmdReadRevision, run.finishedAt + 10000);
    ASSERT_FALSE (revision.empty());
    EXPECT_EQ (revisionIn (revision.back().message), oldRevision);
}

// The three numbers after the pace are sequence errors, checksum errors and lost messages. With a
// 25 s erase the six blocks arrive between 20000 and 20625 ms, before it ends, so all are lost; a
// missing or unreadable erase gives the same count. XOR with 0x04 leaves the top bit alone, so the
// flipped byte does not break the SysEx framing and the damage shows in the checksum. The finish
// case changes the last byte before F7.
const BadImageCase badImageCases[] = {
    { "ThirdPackageLostOnReception", [] (PedalOptions& o)
      { o.dropDataMessage = 3; },
      {},
      125,
      1,
      0,
      1 },
    { "ThirdPackageDamagedOnReception", [] (PedalOptions& o)
      { o.corruptDataMessage = 3; },
      {},
      125,
      1,
      1,
      0 },
    { "PackagesOutOfOrder", {}, [] (std::vector<Bytes>& m)
      { std::swap (m[2], m[3]); },
      125,
      3,
      0,
      0 },
    { "PackageMissing", {}, [] (std::vector<Bytes>& m)
      { m.erase (m.begin() + 4); },
      125,
      1,
      0,
      0 },
    { "PackageTwice", {}, [] (std::vector<Bytes>& m)
      { m.insert (m.begin() + 2, m[2]); },
      125,
      1,
      0,
      0 },
    { "ByteFlippedInTransit", {}, [] (std::vector<Bytes>& m)
      { m[2][100] ^= 0x04; },
      125,
      1,
      1,
      0 },
    { "EraseSlowerThan20s", [] (PedalOptions& o)
      { o.eraseMs = 25000; },
      {},
      125,
      0,
      0,
      blockCount },
    { "PackagesFasterThanItCanTake", [] (PedalOptions& o)
      { o.minimumGapMs = 150; },
      {},
      125,
      2,
      0,
      3 },
    { "FinishChecksumWrong", {}, [] (std::vector<Bytes>& m)
      { m.back()[ImageFormat::finishMessageSize - 2] ^= 0x01; },
      125,
      0,
      0,
      0 },
    { "NoEraseMessage", {}, [] (std::vector<Bytes>& m)
      { m.erase (m.begin()); },
      125,
      0,
      0,
      blockCount },
    // An erase the pedal cannot read erases nothing, so no block is taken.
    { "EraseWithAByteTooMany", {}, [] (std::vector<Bytes>& m)
      { m.front().insert (m.front().begin() + ImageFormat::prefixSize, 0x31); },
      125,
      0,
      0,
      blockCount },
    { "EraseOfAnotherFormatVersion", {}, [] (std::vector<Bytes>& m)
      { m.front()[ImageFormat::prefixSize] = ImageFormat::formatVersion + 1; },
      125,
      0,
      0,
      blockCount },
    { "EraseForAnotherMidiId", {}, [] (std::vector<Bytes>& m)
      { m.front()[5] ^= 0x01; },
      125,
      0,
      0,
      blockCount },
    { "NoDataAtAll", {}, [] (std::vector<Bytes>& m)
      { m.erase (m.begin() + 1, m.end() - 1); },
      125,
      0,
      0,
      0 },
};

INSTANTIATE_TEST_SUITE_P (PedalCoreCases, PedalCoreBadImage, ::testing::ValuesIn (badImageCases), [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
TEST (PedalCore, FasterPackagesAreCountedAsLostAndTheirGapsRecorded)
{
    PedalOptions options;
    // A gap of 100 ms clears this minimum, so all blocks are taken. The opposite side is the
    // PackagesFasterThanItCanTake case above.
    options.minimumGapMs = 80;
    PedalCore core (options);
    core.powerOn (0);

    const auto run = sendImage (core, imageMessages(), 0, 100);
    EXPECT_TRUE (core.getReport().flashed) << "100 ms is slow enough for an 80 ms pedal";
    EXPECT_EQ (core.getReport().dataGapsMs, std::vector<juce::int64> (blockCount - 1, 100));
}

TEST (PedalCore, ANewEraseStartsAFreshAttemptAfterAFailedOne)
{
    PedalOptions options;
    options.dropDataMessage = 2;
    PedalCore core (options);
    core.powerOn (0);

    // Ends at 20750, so the second attempt begins at 25750. It can succeed only if its erase
    // clears the block count left behind by the failed one.
    const auto first = sendImage (core, imageMessages());
    EXPECT_FALSE (core.getReport().flashed);

    // Only the second data message of the whole life of the pedal is lost.
    const auto second = sendImage (core, imageMessages(), first.finishedAt + 5000);
    EXPECT_TRUE (core.getReport().flashed) << core.getReport().refusal;
    EXPECT_EQ (core.getReport().erases, 2);
}

TEST (PedalCore, NeverComingBackLeavesItsPortsGone)
{
    PedalOptions options;
    options.comesBackAfterRestart = false;
    PedalCore core (options);
    core.powerOn (0);
    const auto run = sendImage (core, imageMessages());

    EXPECT_TRUE (core.getReport().flashed);
    // The unplug still comes but has no plug-in to match it, so to a listener the port is gone for
    // good.
    EXPECT_EQ (ofType (run.actions, Action::Type::unplug).size(), 1u);
    EXPECT_TRUE (ofType (run.actions, Action::Type::plugIn).empty());
    EXPECT_EQ (core.getPortName (run.finishedAt + 1000000), "");
    EXPECT_TRUE (ask (core, midi::SysEx::CmdIdentify, run.finishedAt + 1000000).empty());
}

TEST (PedalCore, UnpluggedMidTransferItTakesNothingMoreAndNeverComesBack)
{
    PedalOptions options;
    options.unplugAfterDataMessage = 3;
    PedalCore core (options);
    core.powerOn (0);
    // Sending goes on after the unplug; the last three data messages and the finish meet a pedal
    // without ports and are not even recorded.
    const auto run = sendImage (core, imageMessages());

    const auto unplugs = ofType (run.actions, Action::Type::unplug);
    ASSERT_EQ (unplugs.size(), 1u);
    // Unplugged as the third data message arrived: erase at 0, data from 20 s on, 125 ms apart.
    EXPECT_EQ (unplugs[0].timeMs, 20000 + 2 * 125);
    EXPECT_TRUE (ofType (run.actions, Action::Type::plugIn).empty());
    EXPECT_EQ (countCommand (run.actions, midi::SysEx::ReplyPackageAck), 2);

    const auto& report = core.getReport();
    EXPECT_FALSE (report.flashed);
    // The third data message counts as arrived but is not accepted, hence two acknowledgements.
    // The record holds the erase and three data messages, four in all.
    EXPECT_EQ (report.dataMessages, 3);
    EXPECT_EQ (report.blocksAccepted, 2);
    EXPECT_EQ (report.received.size(), 4u);
    EXPECT_EQ (core.getRevision(), oldRevision);
    EXPECT_EQ (core.getPortName (run.finishedAt + 1000000), "");
    EXPECT_TRUE (ask (core, midi::SysEx::CmdIdentify, run.finishedAt + 1000000).empty());
}

//==============================================================================
// An image cut off half way, and the updater run again.

struct CutOffCase
{
    const char* name;
    int unplugAfter; ///< data message after which the cable is pulled (0: never)
    int replugAfterMs; ///< and put back this long after (0: never)
    /** What the first updater sends before it stops: the whole image, or
        the erase and this many data messages (the updater gone). */
    int dataSentFirst;
    bool finishSentFirst; ///< a finish after those data messages
    int dataTakenFirst; ///< data messages of the first attempt the pedal took
    const char* firstEnding; ///< as recorded once the second attempt has begun
    /** When the pedal is back (or still there) for the second run. */
    juce::int64 secondRunAt;
};

class PedalCoreCutOff : public ::testing::TestWithParam<CutOffCase>
{
};

TEST_P (PedalCoreCutOff, HalfAnImageNeverFlashesAndAWholeNewOneDoes)
{
    const auto& c = GetParam();
    PedalOptions options;
    options.unplugAfterDataMessage = c.unplugAfter;
    options.replugAfterMs = c.replugAfterMs;
    PedalCore core (options);
    core.powerOn (0);

    const auto messages = imageMessages();
    std::vector<Bytes> firstSent (messages.begin(), messages.begin() + 1 + c.dataSentFirst);

    if (c.finishSentFirst)
        firstSent.push_back (messages.back());

    const auto first = sendImage (core, firstSent);

    // What is left of the first run in the pedal: the boot loader, the old
    // revision, no flash, however long it waits and whatever still came in.
    const auto t = c.secondRunAt;
    EXPECT_FALSE (core.getReport().flashed) << core.getReport().refusal;
    EXPECT_EQ (core.getPortName (t), "Rova38 boot");
    EXPECT_TRUE (core.isInBootLoader (t));

    const auto identify = ask (core, midi::SysEx::CmdIdentify, t);
    ASSERT_EQ (identify.size(), 1u);
    EXPECT_EQ (identify[0].message[7], PedalCore::modeBootLoader);

    const auto revision = ask (core, midi::SysEx::CmdReadRevision, t + 100);
    ASSERT_EQ (revision.size(), 1u);
    EXPECT_EQ (revisionIn (revision[0].message), oldRevision) << "never the new revision from half an image";

    ASSERT_GE (core.getReport().attempts.size(), 1u);
    const auto firstAttempt = core.getReport().attempts[0];
    EXPECT_FALSE (firstAttempt.flashed);
    EXPECT_EQ (firstAttempt.dataMessages, c.dataTakenFirst);
    EXPECT_EQ (firstAttempt.revision, oldRevision);

    if (c.replugAfterMs > 0)
    {
        const auto plugIns = ofType (first.actions, Action::Type::plugIn);
        ASSERT_EQ (plugIns.size(), 1u) << "put back once";
        EXPECT_EQ (plugIns[0].portName, "Rova38 boot");
        EXPECT_EQ (plugIns[0].timeMs, 20000 + (c.unplugAfter - 1) * 125 + c.replugAfterMs);
    }

    // The updater run again: a new erase and the whole image.
    const auto second = sendImage (core, messages, t + 1000);
    const auto& report = core.getReport();
    EXPECT_TRUE (report.flashed) << report.refusal;
    EXPECT_EQ (core.getRevision(), newRevision);
    ASSERT_EQ (report.attempts.size(), 2u);
    EXPECT_FALSE (report.attempts[0].flashed);
    EXPECT_EQ (report.attempts[0].ending, c.firstEnding);
    EXPECT_TRUE (report.attempts[1].flashed);
    EXPECT_EQ (report.attempts[1].imageMessages, static_cast<int> (messages.size()));
    EXPECT_EQ (report.attempts[1].dataMessages, blockCount);
    EXPECT_EQ (report.attempts[1].blocksAccepted, blockCount);
    EXPECT_EQ (report.attempts[1].revision, newRevision);
    EXPECT_EQ (report.attempts[1].ending, "flashed");

    // Its image is exactly the one sent again, not the half before it.
    Bytes whole;
    for (const auto& m : messages)
        whole.insert (whole.end(), m.begin(), m.end());
    EXPECT_EQ (report.lastAttemptImageBytes(), whole);
}

const CutOffCase cutOffCases[] = {
    // Pulled after the third data message and put back 2 s later, long
    // after the first updater sent the rest into nothing.
    { "cablePulledAndPutBack", 3, 2000, blockCount, true, 3, "ports gone", 60000 },
    // Put back 100 ms later, before the first updater's next message: the
    // rest of the first image reaches the pedal, which has forgotten the
    // erase, and takes none of it.
    { "cablePutBackBeforeTheRestArrives", 3, 100, blockCount, true, 3, "ports gone", 60000 },
    // The updater gone after the fourth data message; the ports stay.
    { "senderGoneMidTransfer", 0, 0, 4, false, 4, "a new erase", 60000 },
    // The updater gone in the erase wait.
    { "senderGoneWhileErasing", 0, 0, 0, false, 0, "a new erase", 30000 },
    // Half the blocks and a finish: refused.
    { "halfAnImageAndAFinish", 0, 0, 3, true, 3, "refused: firmware checksum mismatch", 60000 },
};

INSTANTIATE_TEST_SUITE_P (PedalCoreCases, PedalCoreCutOff, ::testing::ValuesIn (cutOffCases), [] (const auto& info)
                          { return std::string (info.param.name); });

TEST (PedalCore, PutBackItIsSwitchedOnAfreshAndTakesNoDataBeforeANewErase)
{
    PedalOptions options;
    options.unplugAfterDataMessage = 3;
    options.replugAfterMs = 5000;
    PedalCore core (options);
    core.powerOn (0);
    const auto messages = imageMessages();

    for (size_t i = 0; i < 4; ++i)
        core.receive (messages[i], i == 0 ? 0 : 20000 + static_cast<juce::int64> (i - 1) * 125);

    const auto unpluggedAt = juce::int64 (20000 + 2 * 125);
    EXPECT_EQ (core.getPortName (unpluggedAt + 4999), "") << "gone until put back";
    EXPECT_TRUE (ask (core, midi::SysEx::CmdIdentify, unpluggedAt + 4999).empty());
    EXPECT_EQ (core.getPortName (unpluggedAt + 5000), "Rova38 boot");

    // The next blocks in order, as if the transfer went on: without an
    // erase since it was switched on, none is taken.
    const auto before = core.getReport().blocksAccepted;
    core.receive (messages[4], unpluggedAt + 6000);
    core.receive (messages[5], unpluggedAt + 6125);
    core.receive (messages.back(), unpluggedAt + 6250);
    EXPECT_EQ (core.getReport().messagesLost, 2);
    EXPECT_EQ (core.getReport().blocksAccepted, before);
    EXPECT_EQ (core.getReport().refusal, "finish without erase");
    EXPECT_FALSE (core.getReport().flashed);
    EXPECT_EQ (core.getReport().attempts.size(), 1u);
}

TEST (PedalCore, KeptPortsStayUpAndKeepTheirNameThroughASilentRestart)
{
    PedalOptions options;
    options.keepPortsThroughRestart = true;
    options.restartMs = 3000;
    PedalCore core (options);
    core.powerOn (0);
    const auto run = sendImage (core, imageMessages());

    EXPECT_TRUE (core.getReport().flashed) << core.getReport().refusal;
    EXPECT_TRUE (ofType (run.actions, Action::Type::unplug).empty());
    EXPECT_TRUE (ofType (run.actions, Action::Type::plugIn).empty());

    // Covers the start of the restart, its last silent millisecond, the first one of the
    // application and a much later time. The boot loader's name stays throughout, so here the port
    // name does not tell the mode.
    for (auto at : { run.finishedAt, run.finishedAt + 2999, run.finishedAt + 3000, run.finishedAt + 100000 })
        EXPECT_EQ (core.getPortName (at), "Rova38 boot") << "at " << at;

    EXPECT_TRUE (ask (core, midi::SysEx::CmdIdentify, run.finishedAt + 2999).empty()) << "silent while restarting";
    EXPECT_FALSE (core.isInBootLoader (run.finishedAt + 3000));

    const auto identify = ask (core, midi::SysEx::CmdIdentify, run.finishedAt + 3000);
    ASSERT_EQ (identify.size(), 1u);
    EXPECT_EQ (identify[0].message[7], PedalCore::modeApplication);

    const auto revision = ask (core, midi::SysEx::CmdReadRevision, run.finishedAt + 3100);
    ASSERT_EQ (revision.size(), 1u);
    EXPECT_EQ (revisionIn (revision[0].message), newRevision);

    // The application takes no image, whatever name its ports still carry.
    EXPECT_TRUE (core.receive (imageMessages().front(), run.finishedAt + 4000).empty());
    EXPECT_EQ (core.getReport().erases, 1);
}

TEST (PedalCore, ChatterCarriesTheRevisionItHoldsAndStopsWhileItsPortsAreGone)
{
    PedalOptions options;
    options.replyFloodMs = 5;
    PedalCore core (options);

    // chatter returns a single message instead of a list of actions; an empty one means there is
    // nothing to send at that time.
    EXPECT_TRUE (core.chatter (0).empty()) << "switched off";
    core.powerOn (0);

    const auto before = core.chatter (10);
    ASSERT_FALSE (before.empty());
    EXPECT_EQ (before[6], options.revisionReplyCommand) << "shaped like a revision reply, so the link buffers it";
    EXPECT_EQ (revisionIn (before), oldRevision);

    const auto run = sendImage (core, imageMessages());
    ASSERT_TRUE (core.getReport().flashed) << core.getReport().refusal;

    for (auto at : { run.finishedAt, run.finishedAt + options.restartMs - 1 })
        EXPECT_TRUE (core.chatter (at).empty()) << "restarting, at " << at;

    const auto after = core.chatter (run.finishedAt + options.restartMs);
    ASSERT_FALSE (after.empty());
    EXPECT_EQ (revisionIn (after), newRevision);
    // One message before the flash and one after it; the calls that returned nothing are not
    // counted.
    EXPECT_EQ (core.getReport().unaskedReplies, 2);
    EXPECT_EQ (core.getReport().revisionReplies, 0) << "chatter is not an answer";
}

TEST (PedalCore, ComesBackAfterTheGivenDelay)
{
    PedalOptions options;
    options.restartMs = 7000;
    PedalCore core (options);
    core.powerOn (0);
    const auto run = sendImage (core, imageMessages());

    const auto plugIns = ofType (run.actions, Action::Type::plugIn);
    ASSERT_EQ (plugIns.size(), 1u);
    // The delay has to reach both the time stamped on the plug-in and the moment from which the
    // port name is given.
    EXPECT_EQ (plugIns[0].timeMs, run.finishedAt + 7000);
    EXPECT_EQ (core.getPortName (run.finishedAt + 6999), "");
    EXPECT_EQ (core.getPortName (run.finishedAt + 7000), "Rova38");
}

TEST (PedalCore, WrongRevisionAfterFlash)
{
    PedalOptions options;
    // Takes the place of the image's revision once the pedal is flashed.
    options.revisionAfterFlash = 12345;
    PedalCore core (options);
    core.powerOn (0);
    const auto run = sendImage (core, imageMessages());

    const auto revision = ask (core, midi::SysEx::CmdReadRevision, run.finishedAt + 5000);
    ASSERT_EQ (revision.size(), 1u);
    EXPECT_EQ (revisionIn (revision[0].message), 12345);
}

TEST (PedalCore, StartedInItsApplicationItIgnoresAnImage)
{
    PedalOptions options;
    options.startInBootLoader = false;
    PedalCore core (options);
    const auto on = core.powerOn (0);
    ASSERT_EQ (on.size(), 1u);
    EXPECT_EQ (on[0].portName, "Rova38");

    const auto run = sendImage (core, imageMessages());
    EXPECT_TRUE (run.actions.empty());
    EXPECT_FALSE (core.getReport().flashed);
    EXPECT_EQ (core.getReport().erases, 0);
    // All eight messages are on record although none was acted on: recording does not depend on a
    // message being handled.
    EXPECT_EQ (core.getReport().received.size(), imageMessages().size());
}

TEST (PedalCore, StartedInItsApplicationItAnswersWithTheRevisionItHolds)
{
    PedalOptions options;
    options.startInBootLoader = false;
    options.oldRevision = newRevision;
    PedalCore core (options);
    core.powerOn (0);

    const auto identified = ask (core, midi::SysEx::CmdIdentify, 10);
    ASSERT_EQ (identified.size(), 1u);
    EXPECT_EQ (identified[0].message[7], PedalCore::modeApplication);

    // Asked twice, as an updater asks before and after a restart: the
    // application never changes what it holds.
    for (const auto at : { 50, 9000 })
    {
        const auto revision = ask (core, midi::SysEx::CmdReadRevision, at);
        ASSERT_EQ (revision.size(), 1u);
        EXPECT_EQ (revisionIn (revision[0].message), newRevision);
    }

    EXPECT_EQ (core.getRevision(), newRevision);
    EXPECT_FALSE (core.getReport().flashed);
}

//==============================================================================
TEST (PedalCore, IdentifyFaults)
{
    PedalOptions silent;
    silent.answerIdentify = false;
    PedalCore quiet (silent);
    quiet.powerOn (0);
    EXPECT_TRUE (ask (quiet, midi::SysEx::CmdIdentify, 10).empty());
    // Counted even without an answer, which tells a silent pedal from one that was not asked.
    EXPECT_EQ (quiet.getReport().identifyRequests, 1);

    PedalOptions late;
    late.identifyDelayMs = 450;
    PedalCore slow (late);
    slow.powerOn (0);
    const auto a = ask (slow, midi::SysEx::CmdIdentify, 10);
    ASSERT_EQ (a.size(), 1u);
    EXPECT_EQ (a[0].timeMs, 460);

    PedalOptions other;
    other.midiId = 0x1234;
    PedalCore stranger (other);
    stranger.powerOn (0);
    // Asked under 0x003B, the pedal replies with its own id, split into 12 and 34, so the mismatch
    // shows in bytes 4 and 5 of the reply.
    const auto b = stranger.receive (request (midi::SysEx::CmdIdentify, 0x003B), 10);
    ASSERT_EQ (b.size(), 1u) << "it answers whatever id it is asked for";
    EXPECT_EQ (b[0].message[4], 0x12);
    EXPECT_EQ (b[0].message[5], 0x34);
}

TEST (PedalCore, RevisionReplyFaults)
{
    PedalOptions reluctant;
    // Counted from 1: requests one and two stay unanswered, and the third gets the first reply.
    reluctant.answerRevisionFromRequest = 3;
    PedalCore r (reluctant);
    r.powerOn (0);
    EXPECT_TRUE (ask (r, midi::SysEx::CmdReadRevision, 10).empty());
    EXPECT_TRUE (ask (r, midi::SysEx::CmdReadRevision, 20).empty());
    EXPECT_EQ (ask (r, midi::SysEx::CmdReadRevision, 30).size(), 1u);
    EXPECT_EQ (r.getReport().revisionRequests, 3);
    EXPECT_EQ (r.getReport().revisionReplies, 1);

    PedalOptions twice;
    twice.revisionReplyCopies = 2;
    twice.revisionDelayMs = 300;
    PedalCore d (twice);
    d.powerOn (0);
    const auto copies = ask (d, midi::SysEx::CmdReadRevision, 10);
    ASSERT_EQ (copies.size(), 2u);
    EXPECT_EQ (copies[0].message, copies[1].message);
    // The second copy is due at 10 + 300 = 310, with no extra delay for being a copy.
    EXPECT_EQ (copies[1].timeMs, 310);

    PedalOptions truncated;
    truncated.shortRevisionReply = true;
    PedalCore s (truncated);
    s.powerOn (0);
    const auto shortReply = ask (s, midi::SysEx::CmdReadRevision, 10);
    ASSERT_EQ (shortReply.size(), 1u);
    EXPECT_FALSE (revisionIn (shortReply[0].message).has_value());
}

TEST (PedalCore, NoiseComesWithEveryRequestAndNeverMatchesTheLinksHeader)
{
    PedalOptions noisy;
    noisy.noticeFlood = 5;
    noisy.foreignTraffic = true;
    PedalCore core (noisy);
    core.powerOn (0);

    const auto actions = ask (core, midi::SysEx::CmdIdentify, 10);
    const auto sends = ofType (actions, Action::Type::send);
    // Five notices, four foreign messages and the one answer.
    ASSERT_EQ (sends.size(), 5u + 4u + 1u);

    int identified = 0, notices = 0, ignored = 0;
    for (const auto& s : sends)
    {
        // ADD_FAILURE below notes a stray data reply without leaving the loop, so the counts are
        // still checked afterwards.
        switch (midi::SysEx::classify (s.message.data(), static_cast<int> (s.message.size()), 0x003B))
        {
            case midi::SysEx::Kind::identified:
                ++identified;
                break;
            case midi::SysEx::Kind::notice:
                ++notices;
                break;
            case midi::SysEx::Kind::dataReply:
                ADD_FAILURE() << "noise taken as data";
                break;
            default:
                ++ignored;
                break;
        }
    }

    EXPECT_EQ (identified, 1);
    EXPECT_EQ (notices, 5);
    EXPECT_EQ (ignored, 4);
    EXPECT_EQ (sends.back().message[6], midi::SysEx::ReplyIdentified) << "the answer comes last";
}

TEST (PedalCore, IgnoresWhatIsNotItsManufacturers)
{
    PedalCore core;
    core.powerOn (0);

    // In turn: a note-on, SysEx with other bytes after F0, the right header with F7 where the
    // command would stand, and an empty message. The last two are too short to hold a command.
    EXPECT_TRUE (core.receive ({ 0x90, 0x3C, 0x64 }, 1).empty());
    EXPECT_TRUE (core.receive ({ 0xF0, 0x00, 0x21, 0x09, 0x00, 0x3B, 0x00, 0xF7 }, 2).empty());
    EXPECT_TRUE (core.receive ({ 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0xF7 }, 3).empty());
    EXPECT_TRUE (core.receive ({}, 4).empty());
    EXPECT_EQ (core.getReport().received.size(), 4u) << "all of it is on record";
}
} // namespace
