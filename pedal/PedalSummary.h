#pragma once

#include "pedal/PedalReport.h"

#include <juce_core/juce_core.h>
#include <optional>

namespace pedal
{
/**
    The verdict on one life of a pedal, read from its report: what arrived,
    what was wrong with it, how the data messages were paced, whether it
    was flashed with the expected revision (and, given the image file,
    whether its last attempt received exactly that file). Printed for people, as one
    key=value line for scripts and as JSON.

    Threads: any thread; it only reads what it was given.
*/
class PedalSummary
{
public:
    using Bytes = PedalReport::Bytes;

    /** The pedal program's exit codes. */
    enum ExitCode
    {
        flashedAsExpected = 0,
        badCommandLine = 1,
        noPorts = 2,
        notFlashed = 3,
        otherRevision = 4,
        imageDiffers = 5
    };

    /** Data messages that come closer than this are counted apart: the
        updater's fixed pace is 100 or 125 ms. */
    static constexpr int shortGapMs = 50;

    struct Gaps
    {
        int count = 0;
        juce::int64 minMs = 0;
        double medianMs = 0.0;
        juce::int64 maxMs = 0;
        int below = 0; ///< gaps shorter than shortGapMs
    };

    /** image: the file the updater sent, to compare with; none to skip that. */
    PedalSummary (const PedalReport& report, juce::int32 expectedRevision, std::optional<Bytes> image = {});

    int getExitCode() const;
    const Gaps& getGaps() const noexcept { return gaps; }
    /** Erase, data and finish messages received, in any mode. */
    int getImageMessageCount() const noexcept { return erases + dataMessages + finishes; }

    /** Several lines for people. */
    juce::String toText() const;
    /** "PEDAL-REPORT key=value ..." on one line. */
    juce::String toLine() const;
    juce::String toJson() const;

    static Gaps measureGaps (const std::vector<juce::int64>& gapsMs);

private:
    juce::var toVar() const;
    juce::String verdict() const;
    static juce::String endingOf (const PedalReport::Attempt& attempt);

    const PedalReport report;
    const juce::int32 expectedRevision;
    const std::optional<Bytes> image;

    Gaps gaps;
    int erases = 0;
    int dataMessages = 0;
    int finishes = 0;
    std::optional<juce::int64> eraseAt; // the last erase before the finish
    std::optional<juce::int64> firstDataAt;
    std::optional<juce::int64> finishAt;
    std::optional<juce::int64> revisionAfterFinishAt; // the first revision request after it
    std::optional<bool> imageMatches; // the last attempt's messages against the file
    std::vector<bool> attemptMatches; // each attempt's, given the file
};
} // namespace pedal
