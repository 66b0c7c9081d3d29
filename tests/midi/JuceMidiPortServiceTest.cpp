#include "midi/JuceMidiPortService.h"

#include <gtest/gtest.h>

#if JUCE_LINUX || JUCE_BSD
    #include <cerrno>

namespace
{
using midi::JuceMidiPortService;

struct SequencerErrorCase
{
    int error;
    const char* line;
};

class MidiSequencerProblem : public ::testing::TestWithParam<SequencerErrorCase>
{
};

TEST_P (MidiSequencerProblem, NamesTheCauseAndTheUsualFix)
{
    EXPECT_EQ (JuceMidiPortService::describeSequencerError ("/dev/snd/seq", GetParam().error), juce::String (GetParam().line));
}

INSTANTIATE_TEST_SUITE_P (
    Midi,
    MidiSequencerProblem,
    ::testing::Values (SequencerErrorCase { ENOENT, "/dev/snd/seq: missing; is the snd-seq kernel module loaded?" },
                       SequencerErrorCase { ENODEV, "/dev/snd/seq: missing; is the snd-seq kernel module loaded?" },
                       SequencerErrorCase { EACCES, "/dev/snd/seq: permission denied; is the user in the audio group?" },
                       SequencerErrorCase { EPERM, "/dev/snd/seq: permission denied; is the user in the audio group?" },
                       SequencerErrorCase { EBUSY, "/dev/snd/seq: busy; is another program holding the MIDI service?" },
                       SequencerErrorCase { EIO, "/dev/snd/seq: Input/output error" }),
    [] (const auto& info)
    { return "errno_" + std::to_string (info.param.error); });

TEST (MidiSequencerProblem, TriesTheDeviceItself)
{
    const auto missing = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("seq", "");
    EXPECT_EQ (JuceMidiPortService::problemOfSequencer (missing.getFullPathName().toRawUTF8()),
               missing.getFullPathName() + ": missing; is the snd-seq kernel module loaded?");

    // A device that opens for reading and writing is no problem.
    EXPECT_EQ (JuceMidiPortService::problemOfSequencer ("/dev/null"), juce::String());
}
} // namespace
#endif
