#include "pedal/PedalSummary.h"

#include "midi/SysEx.h"
#include "model/firmware/ImageFormat.h"

#include <algorithm>

namespace pedal
{
using model::ImageFormat;

PedalSummary::PedalSummary (const PedalReport& r, juce::int32 expected, std::optional<Bytes> imageFile)
    : report (r)
    , expectedRevision (expected)
    , image (std::move (imageFile))
    , gaps (measureGaps (r.dataGapsMs))
{
    for (const auto& received : report.received)
    {
        const auto& m = received.bytes;

        if (m.size() <= ImageFormat::prefixSize || m[0] != ImageFormat::sysExStart || m[1] != ImageFormat::manufacturer[0]
            || m[2] != ImageFormat::manufacturer[1] || m[3] != ImageFormat::manufacturer[2])
            continue;

        switch (m[ImageFormat::prefixSize - 1])
        {
            case ImageFormat::cmdErase:
                ++erases;

                // The transfer that counts is the one the finish closed:
                // an attempt cut off before it is not part of its time.
                if (! finishAt)
                {
                    eraseAt = received.timeMs;
                    firstDataAt.reset();
                }
                break;

            case ImageFormat::cmdData:
                ++dataMessages;
                if (! firstDataAt)
                    firstDataAt = received.timeMs;
                break;

            case ImageFormat::cmdFinish:
                ++finishes;
                if (! finishAt)
                    finishAt = received.timeMs;
                break;

            case midi::SysEx::CmdReadRevision:
                if (finishAt && ! revisionAfterFinishAt)
                    revisionAfterFinishAt = received.timeMs;
                break;

            default:
                break;
        }
    }

    // The firmware is written from the last attempt alone: an earlier one
    // cut off half way left nothing that counts.
    if (image)
    {
        imageMatches = report.lastAttemptImageBytes() == *image;

        for (size_t i = 0; i < report.attempts.size(); ++i)
        {
            const auto to = i + 1 < report.attempts.size() ? report.attempts[i + 1].firstReceived : report.received.size();
            attemptMatches.push_back (report.imageBytes (report.attempts[i].firstReceived, to) == *image);
        }
    }
}

juce::String PedalSummary::endingOf (const PedalReport::Attempt& attempt)
{
    return attempt.ending.empty() ? juce::String ("unfinished") : juce::String (attempt.ending);
}

PedalSummary::Gaps PedalSummary::measureGaps (const std::vector<juce::int64>& gapsMs)
{
    Gaps g;

    // Returns the default Gaps, as front and back below need at least one element.
    if (gapsMs.empty())
        return g;

    // Sorts a copy, because toJson lists the gaps in the order they arrived.
    auto sorted = gapsMs;
    std::sort (sorted.begin(), sorted.end());
    const auto n = sorted.size();

    g.count = static_cast<int> (n);
    g.minMs = sorted.front();
    g.maxMs = sorted.back();
    // An even count averages the middle two: 80, 100, 120 and 200 give (100 + 120) / 2 = 110. An
    // odd count takes the middle one, index 1 of three.
    g.medianMs = n % 2 == 1 ? static_cast<double> (sorted[n / 2])
                            : (static_cast<double> (sorted[n / 2 - 1]) + static_cast<double> (sorted[n / 2])) / 2.0;
    // The limit itself is not counted as short.
    g.below = static_cast<int> (std::count_if (sorted.begin(), sorted.end(), [] (juce::int64 gap)
                                               { return gap < shortGapMs; }));
    return g;
}

// The checks run from the gravest outcome down and the first that applies wins: a wrong revision
// hides a differing image. The first test also ensures that there is a revision to compare.
int PedalSummary::getExitCode() const
{
    if (! report.flashed || ! report.revisionFlashed)
        return notFlashed;

    if (*report.revisionFlashed != expectedRevision)
        return otherRevision;

    // An image that was not compared does not stand in the way of success.
    if (imageMatches.has_value() && ! *imageMatches)
        return imageDiffers;

    return flashedAsExpected;
}

// Derived from the exit code, so the word and the number cannot disagree.
juce::String PedalSummary::verdict() const
{
    switch (getExitCode())
    {
        case flashedAsExpected:
            return "ok";
        case notFlashed:
            return "not-flashed";
        case otherRevision:
            return "other-revision";
        case imageDiffers:
            return "image-differs";
        default:
            return "failed";
    }
}

juce::var PedalSummary::toVar() const
{
    auto* o = new juce::DynamicObject();
    const juce::var result (o);

    o->setProperty ("result", verdict());
    o->setProperty ("exitCode", getExitCode());
    o->setProperty ("flashed", report.flashed);
    o->setProperty ("revision", report.revisionFlashed ? juce::var (*report.revisionFlashed) : juce::var());
    o->setProperty ("expectedRevision", expectedRevision);
    o->setProperty ("messages", static_cast<int> (report.received.size()));
    o->setProperty ("imageMessages", getImageMessageCount());
    o->setProperty ("erases", erases);
    o->setProperty ("dataMessages", dataMessages);
    o->setProperty ("finishes", finishes);
    o->setProperty ("blocksAccepted", report.blocksAccepted);
    o->setProperty ("identifyRequests", report.identifyRequests);
    o->setProperty ("revisionRequests", report.revisionRequests);
    o->setProperty ("revisionReplies", report.revisionReplies);
    o->setProperty ("unaskedReplies", report.unaskedReplies);
    o->setProperty ("sequenceErrors", report.sequenceErrors);
    o->setProperty ("checksumErrors", report.checksumErrors);
    o->setProperty ("lost", report.messagesLost);
    o->setProperty ("restarts", report.restarts);
    o->setProperty ("attempts", static_cast<int> (report.attempts.size()));
    o->setProperty ("refusal", juce::String (report.refusal));
    o->setProperty ("gaps", gaps.count);
    o->setProperty ("gapMinMs", gaps.minMs);
    o->setProperty ("gapMedianMs", gaps.medianMs);
    o->setProperty ("gapMaxMs", gaps.maxMs);
    o->setProperty ("gapsBelow" + juce::String (shortGapMs) + "Ms", gaps.below);
    const auto between = [] (const std::optional<juce::int64>& from, const std::optional<juce::int64>& to)
    { return from && to ? juce::var (*to - *from) : juce::var(); };

    // The updater's fixed schedule runs from the erase to the finish; the
    // reconnect (the restart and the updater's port search) follows.
    o->setProperty ("transferMs", between (firstDataAt, finishAt));
    o->setProperty ("eraseToFinishMs", between (eraseAt, finishAt));
    o->setProperty ("finishToRevisionRequestMs", between (finishAt, revisionAfterFinishAt));
    o->setProperty ("imageMatches", imageMatches ? juce::var (*imageMatches) : juce::var());
    return result;
}

juce::String PedalSummary::toJson() const
{
    const auto fields = toVar();
    juce::Array<juce::var> gapsMs;

    for (const auto gap : report.dataGapsMs)
        gapsMs.add (gap);

    // Only here, not on the one-line report: every gap, in order, to see
    // where a run's pace was lost.
    fields.getDynamicObject()->setProperty ("dataGapsMs", gapsMs);

    // Also only here: each attempt, so that a run can show which one flashed.
    juce::Array<juce::var> attempts;

    for (size_t i = 0; i < report.attempts.size(); ++i)
    {
        const auto& a = report.attempts[i];
        auto* o = new juce::DynamicObject();
        o->setProperty ("startedAtMs", a.startedAtMs);
        o->setProperty ("imageMessages", a.imageMessages);
        o->setProperty ("dataMessages", a.dataMessages);
        o->setProperty ("blocksAccepted", a.blocksAccepted);
        o->setProperty ("flashed", a.flashed);
        o->setProperty ("revision", a.revision);
        o->setProperty ("ending", endingOf (a));
        o->setProperty ("imageMatches", i < attemptMatches.size() ? juce::var (attemptMatches[i]) : juce::var());
        attempts.add (juce::var (o));
    }

    fields.getDynamicObject()->setProperty ("attemptList", attempts);
    return juce::JSON::toString (fields, true);
}

juce::String PedalSummary::toLine() const
{
    juce::String line ("PEDAL-REPORT");
    const auto fields = toVar();

    // Properties come in the order toVar set them, which fixes the order of the fields on the
    // line.
    for (const auto& p : fields.getDynamicObject()->getProperties())
    {
        // A value must hold no space or equals sign, or the line could not be split back into
        // fields. Text such as "no erase" therefore becomes "no_erase", and "=" becomes ":".
        // Booleans print as 1 or 0, and doubles with one decimal, so a median of 110 reads
        // "110.0".
        juce::String value;

        if (p.value.isVoid())
            value = "-";
        else if (p.value.isBool())
            value = static_cast<bool> (p.value) ? "1" : "0";
        else if (p.value.isDouble())
            value = juce::String (static_cast<double> (p.value), 1);
        else
            value = p.value.toString().replaceCharacters (" =", "_:");

        // Empty text, such as a refusal that was never set, gets the same dash as a missing value,
        // so no field ends at its equals sign.
        line << " " << p.name.toString() << "=" << (value.isEmpty() ? "-" : value);
    }

    return line;
}

juce::String PedalSummary::toText() const
{
    const auto row = [] (const juce::String& label, const juce::String& value)
    { return "  " + label.paddedRight (' ', 20) + value + "\n"; };

    juce::String text ("Pedal report\n");
    text << row ("messages received", juce::String (report.received.size()) + " (" + juce::String (getImageMessageCount()) + " of the image: " + juce::String (erases) + " erase, " + juce::String (dataMessages) + " data, " + juce::String (finishes) + " finish)")
         << row ("identify requests", juce::String (report.identifyRequests))
         << row ("revision requests", juce::String (report.revisionRequests) + " (" + juce::String (report.revisionReplies) + " answered)")
         << row ("unasked replies", juce::String (report.unaskedReplies))
         << row ("blocks accepted", juce::String (report.blocksAccepted))
         << row ("sequence errors", juce::String (report.sequenceErrors))
         << row ("checksum errors", juce::String (report.checksumErrors))
         << row ("lost", juce::String (report.messagesLost));

    if (gaps.count > 0)
        text << row ("data gaps", juce::String (gaps.count) + ": min " + juce::String (gaps.minMs) + " ms, median " + juce::String (gaps.medianMs, 1) + " ms, max " + juce::String (gaps.maxMs) + " ms, " + juce::String (gaps.below) + " below " + juce::String (shortGapMs) + " ms");
    else
        text << row ("data gaps", "none");

    if (firstDataAt && finishAt)
        text << row ("transfer", juce::String (static_cast<double> (*finishAt - *firstDataAt) / 1000.0, 2) + " s from the first data message to the finish");

    if (eraseAt && finishAt)
        text << row ("erase to finish", juce::String (static_cast<double> (*finishAt - *eraseAt) / 1000.0, 2) + " s");

    if (finishAt && revisionAfterFinishAt)
        text << row ("back and asked", juce::String (static_cast<double> (*revisionAfterFinishAt - *finishAt) / 1000.0, 2) + " s from the finish to the next revision request");

    if (imageMatches)
        text << row ("image", *imageMatches ? "received exactly as in the file" : "differs from the file");

    if (report.flashed && report.revisionFlashed)
        text << row ("flashed", "revision " + juce::String (*report.revisionFlashed) + " (expected " + juce::String (expectedRevision) + ")");
    else
        text << row ("flashed", "no" + (report.refusal.empty() ? juce::String() : juce::String (": " + report.refusal)));

    for (size_t i = 0; i < report.attempts.size(); ++i)
    {
        const auto& a = report.attempts[i];
        text << row ("attempt " + juce::String (i + 1), juce::String (a.imageMessages) + " image messages (" + juce::String (a.dataMessages) + " data, " + juce::String (a.blocksAccepted) + " blocks accepted), " + endingOf (a) + ", revision " + juce::String (a.revision) + " at its end");
    }

    text << row ("restarts", juce::String (report.restarts))
         << row ("result", verdict() + " (exit code " + juce::String (getExitCode()) + ")");
    return text;
}
} // namespace pedal
