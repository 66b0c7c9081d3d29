#include "pedal/PedalSummary.h"
#include "model/firmware/ImageFormat.h"
#include "pedal/PedalCore.h"

#include <gtest/gtest.h>

namespace
{
using model::ImageFormat;
using pedal::PedalSummary;
using Bytes = ImageFormat::Bytes;

// 0x10023001 in decimal, the form in which the summary line prints it.
constexpr juce::int32 imageRevision = 268578817;
constexpr int blocks = 5;

std::vector<Bytes> cut (const Bytes& image)
{
    // Starts with one empty message, because the loop appends to back(), which needs an element.
    std::vector<Bytes> messages (1);

    for (auto b : image)
    {
        messages.back().push_back (b);

        if (b == ImageFormat::sysExEnd)
            messages.emplace_back();
    }

    // The last end byte has opened one more message that stays empty.
    messages.pop_back();
    return messages;
}

/** A pedal core that is sent a small image the way the updater sends it:
    erase, a wait, then one message every gapMs. */
class PedalSummaryRun : public testing::Test
{
protected:
    Bytes image = ImageFormat::makeImage (ImageFormat::makeFirmwareBinary (blocks), imageRevision);

    /** askRevisionAfterMs: a revision request follows the finish after that long (0: none). */
    pedal::PedalReport send (pedal::PedalOptions options, std::vector<juce::int64> gapsMs, juce::int64 askRevisionAfterMs = 0)
    {
        pedal::PedalCore core (options);
        core.powerOn (0);
        const auto messages = cut (image);
        juce::int64 t = 10;
        core.receive (messages.front(), t);
        // The first data message comes 500 ms after the erase ends; with fast() that is 10 + 100 +
        // 500 = 610.
        t += options.eraseMs + 500;

        for (size_t i = 1; i < messages.size(); ++i)
        {
            // The first data message has no gap before it. After that the gaps are used in turn
            // and start over, so { 100, 30 } gives 100, 30, 100, 30, 100, the last one before the
            // finish. The list must not be empty, as its size is the divisor.
            t += i > 1 ? gapsMs[(i - 2) % gapsMs.size()] : 0;
            core.receive (messages[i], t);
        }

        if (askRevisionAfterMs > 0)
            core.receive ({ 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x03, 0xF7 }, t + askRevisionAfterMs);

        return core.getReport();
    }

    static pedal::PedalOptions fast()
    {
        pedal::PedalOptions o;
        o.eraseMs = 100;
        return o;
    }
};

TEST_F (PedalSummaryRun, GoodRunIsFlashedWithTheImageRevisionAndReceivedTheFileExactly)
{
    const PedalSummary summary (send (fast(), { 100 }, 5000), imageRevision, image);

    EXPECT_EQ (summary.getExitCode(), PedalSummary::flashedAsExpected);
    EXPECT_EQ (summary.getImageMessageCount(), blocks + 2);
    EXPECT_EQ (summary.getGaps().count, blocks - 1);

    const auto json = juce::JSON::parse (summary.toJson());
    EXPECT_EQ (json["result"].toString(), "ok");
    EXPECT_EQ (static_cast<int> (json["revision"]), imageRevision);
    EXPECT_EQ (static_cast<int> (json["dataMessages"]), blocks);
    EXPECT_EQ (static_cast<int> (json["lost"]), 0);
    EXPECT_TRUE (static_cast<bool> (json["imageMatches"]));
    // The finish follows the last data message by one gap.
    EXPECT_EQ (static_cast<int> (json["transferMs"]), blocks * 100);
    // The erase goes out at 10, the data messages from 610 to 1010 and the finish at 1110. That
    // makes 500 ms of transfer and 1100 ms from erase to finish.
    EXPECT_EQ (static_cast<int> (json["eraseToFinishMs"]), 100 + 500 + blocks * 100);
    EXPECT_EQ (static_cast<int> (json["finishToRevisionRequestMs"]), 5000);
    ASSERT_EQ (json["dataGapsMs"].size(), blocks - 1);
    EXPECT_EQ (static_cast<int> (json["dataGapsMs"][0]), 100);

    EXPECT_TRUE (summary.toLine().startsWith ("PEDAL-REPORT result=ok exitCode=0 flashed=1 revision=268578817"));
    EXPECT_TRUE (summary.toLine().contains (" gapMedianMs=100.0 "));
    EXPECT_FALSE (summary.toLine().contains ("\n"));
}

struct VerdictCase
{
    const char* name;
    // Called without a check, so a case without a fault needs a function that does nothing, not an
    // empty one.
    std::function<void (pedal::PedalOptions&)> fault;
    std::vector<juce::int64> gapsMs;
    bool compareWithOtherFile;
    int exitCode;
    const char* result;
};

// Adds just the parameter interface to the run fixture, since TestWithParam would bring in a
// second Test base.
class PedalSummaryVerdict : public PedalSummaryRun
    , public testing::WithParamInterface<VerdictCase>
{
};

TEST_P (PedalSummaryVerdict, ExitCodeAndResultSayWhatWentWrong)
{
    auto options = fast();
    GetParam().fault (options);
    auto compareWith = image;

    // The other file has the same revision and one block more, so the difference lies in the
    // bytes, not in the revision.
    if (GetParam().compareWithOtherFile)
        compareWith = ImageFormat::makeImage (ImageFormat::makeFirmwareBinary (blocks + 1), imageRevision);

    // No revision request is sent here, so the other-revision verdict has to come from the report
    // itself.
    const PedalSummary summary (send (options, GetParam().gapsMs), imageRevision, compareWith);

    EXPECT_EQ (summary.getExitCode(), GetParam().exitCode);
    EXPECT_EQ (juce::JSON::parse (summary.toJson())["result"].toString(), GetParam().result);
    EXPECT_TRUE (summary.toText().contains ("(exit code " + juce::String (GetParam().exitCode) + ")"));
}

// In tooFast the third data message comes 30 ms after the second, and a message lost that way is
// enough to prevent the flash. reportsAnotherRevision does flash but then holds the old revision,
// which has a verdict of its own.
INSTANTIATE_TEST_SUITE_P (
    Faults,
    PedalSummaryVerdict,
    testing::Values (
        VerdictCase { "healthy", [] (pedal::PedalOptions&) {}, { 100 }, false, PedalSummary::flashedAsExpected, "ok" },
        VerdictCase { "droppedMessage", [] (pedal::PedalOptions& o)
                      { o.dropDataMessage = 2; },
                      { 100 },
                      false,
                      PedalSummary::notFlashed,
                      "not-flashed" },
        VerdictCase { "tooFast", [] (pedal::PedalOptions&) {}, { 100, 30 }, false, PedalSummary::notFlashed, "not-flashed" },
        VerdictCase { "notInBootLoader", [] (pedal::PedalOptions& o)
                      { o.startInBootLoader = false; },
                      { 100 },
                      false,
                      PedalSummary::notFlashed,
                      "not-flashed" },
        VerdictCase { "reportsAnotherRevision", [] (pedal::PedalOptions& o)
                      { o.revisionAfterFlash = o.oldRevision; },
                      { 100 },
                      false,
                      PedalSummary::otherRevision,
                      "other-revision" },
        VerdictCase { "flashedButNotTheFileCompared", [] (pedal::PedalOptions&) {}, { 100 }, true, PedalSummary::imageDiffers, "image-differs" }),
    [] (const testing::TestParamInfo<VerdictCase>& info)
    { return std::string (info.param.name); });

TEST_F (PedalSummaryRun, AfterAnImageCutOffTheWholeOneSentAgainIsJudgedAndEachAttemptListed)
{
    pedal::PedalCore core (fast());
    core.powerOn (0);
    const auto messages = cut (image);

    // The first updater gone after two data messages; the second sends it all.
    core.receive (messages[0], 10);
    core.receive (messages[1], 1000);
    core.receive (messages[2], 1100);
    juce::int64 t = 60000;

    for (size_t i = 0; i < messages.size(); ++i)
        core.receive (messages[i], t += (i == 1 ? 1000 : 100));

    const PedalSummary summary (core.getReport(), imageRevision, image);
    EXPECT_EQ (summary.getExitCode(), PedalSummary::flashedAsExpected) << summary.toText();

    const auto json = juce::JSON::parse (summary.toJson());
    EXPECT_EQ (static_cast<int> (json["attempts"]), 2);
    EXPECT_TRUE (static_cast<bool> (json["imageMatches"]));

    const auto* attempts = json["attemptList"].getArray();
    ASSERT_NE (attempts, nullptr);
    ASSERT_EQ (attempts->size(), 2);
    const auto& first = attempts->getReference (0);
    const auto& second = attempts->getReference (1);
    EXPECT_FALSE (static_cast<bool> (first["flashed"]));
    EXPECT_EQ (static_cast<int> (first["imageMessages"]), 3);
    EXPECT_EQ (static_cast<int> (first["dataMessages"]), 2);
    EXPECT_EQ (first["ending"].toString(), "a new erase");
    EXPECT_FALSE (static_cast<bool> (first["imageMatches"]));
    EXPECT_TRUE (static_cast<bool> (second["flashed"]));
    EXPECT_EQ (static_cast<int> (second["imageMessages"]), blocks + 2);
    EXPECT_EQ (static_cast<int> (second["revision"]), imageRevision);
    EXPECT_EQ (second["ending"].toString(), "flashed");
    EXPECT_TRUE (static_cast<bool> (second["imageMatches"]));
    EXPECT_TRUE (summary.toText().contains ("attempt 1           3 image messages (2 data, 2 blocks accepted), a new erase"));

    // The times are the second attempt's: its erase, its first data message
    // 1 s later, then the other data messages and the finish 100 ms apart.
    EXPECT_EQ (static_cast<int> (json["eraseToFinishMs"]), 1000 + blocks * 100);
    EXPECT_EQ (static_cast<int> (json["transferMs"]), blocks * 100);
}

TEST_F (PedalSummaryRun, AnImageCutOffAndNeverSentAgainIsNotFlashedAndItsAttemptUnfinished)
{
    pedal::PedalCore core (fast());
    core.powerOn (0);
    const auto messages = cut (image);
    core.receive (messages[0], 10);
    core.receive (messages[1], 1000);

    const PedalSummary summary (core.getReport(), imageRevision, image);
    EXPECT_EQ (summary.getExitCode(), PedalSummary::notFlashed);

    const auto json = juce::JSON::parse (summary.toJson());
    const auto& only = json["attemptList"].getArray()->getReference (0);
    EXPECT_EQ (only["ending"].toString(), "unfinished");
    EXPECT_FALSE (static_cast<bool> (json["imageMatches"]));
}

TEST_F (PedalSummaryRun, WithoutAFileTheImageIsNotComparedAndNothingReceivedIsNotFlashed)
{
    const PedalSummary nothing (pedal::PedalReport {}, imageRevision);
    EXPECT_EQ (nothing.getExitCode(), PedalSummary::notFlashed);

    const auto json = juce::JSON::parse (nothing.toJson());
    // Void keeps "not known" apart from false or 0: there was no file to compare and no finish to
    // measure from.
    EXPECT_TRUE (json["imageMatches"].isVoid());
    EXPECT_TRUE (json["transferMs"].isVoid());
    EXPECT_TRUE (json["finishToRevisionRequestMs"].isVoid());
    EXPECT_TRUE (nothing.toLine().endsWith (" imageMatches=-"));
}

struct GapCase
{
    const char* name;
    std::vector<juce::int64> gaps;
    int count;
    juce::int64 min;
    // An even count takes the mean of the middle pair after sorting: 99, 100, 103, 104 gives
    // 101.5.
    double median;
    juce::int64 max;
    // Gaps strictly under 50 ms: of 50, 49 and 0 two count.
    int below;
};

class PedalSummaryGaps : public testing::TestWithParam<GapCase>
{
};

TEST_P (PedalSummaryGaps, CountMinMedianMaxAndShortOnes)
{
    const auto g = PedalSummary::measureGaps (GetParam().gaps);
    EXPECT_EQ (g.count, GetParam().count);
    EXPECT_EQ (g.minMs, GetParam().min);
    EXPECT_DOUBLE_EQ (g.medianMs, GetParam().median);
    EXPECT_EQ (g.maxMs, GetParam().max);
    EXPECT_EQ (g.below, GetParam().below);
}

INSTANTIATE_TEST_SUITE_P (
    Pace,
    PedalSummaryGaps,
    testing::Values (
        GapCase { "none", {}, 0, 0, 0.0, 0, 0 },
        GapCase { "one", { 101 }, 1, 101, 101.0, 101, 0 },
        GapCase { "oddUnsorted", { 130, 99, 100, 250, 49 }, 5, 49, 100.0, 250, 1 },
        GapCase { "evenTakesTheMiddlePair", { 100, 103, 99, 104 }, 4, 99, 101.5, 104, 0 },
        GapCase { "fiftyIsNotShort", { 50, 49, 0 }, 3, 0, 49.0, 50, 2 }),
    [] (const testing::TestParamInfo<GapCase>& info)
    { return std::string (info.param.name); });
} // namespace
