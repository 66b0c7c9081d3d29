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
/** A sysfs of a few cards, as the kernel lays it out: the class entries
    are links into devices/, whose "device" links point up and across. */
struct FakeSysfs
{
    FakeSysfs()
    {
        root.deleteRecursively();
        usbCard (1, "pci0000:00/0000:00:1d.0/usb1/1-1", "1-1:1.0");
        usbCard (2, "pci0000:00/0000:00:1d.0/usb1/1-1/1-1.3", "1-1.3:1.0");
        card (0, "platform/snd_virmidi.0");
    }

    ~FakeSysfs() { root.deleteRecursively(); }

    void card (int number, const juce::String& devicePath)
    {
        const auto device = root.getChildFile ("devices/" + devicePath);
        const auto cardDir = device.getChildFile ("sound/card" + juce::String (number));
        cardDir.createDirectory();
        link (cardDir.getChildFile ("device"), "../..");
        link (root.getChildFile ("class/sound/card" + juce::String (number)), "../../devices/" + devicePath + "/sound/card" + juce::String (number));
    }

    void usbCard (int number, const juce::String& usbDevice, const juce::String& interface)
    {
        const auto device = root.getChildFile ("devices/" + usbDevice);
        device.createDirectory();
        device.getChildFile ("busnum").replaceWithText ("1\n");
        device.getChildFile ("devpath").replaceWithText (usbDevice.fromLastOccurrenceOf ("-", false, false) + "\n");
        card (number, usbDevice + "/" + interface);
    }

    static void link (const juce::File& at, const juce::String& target)
    {
        at.getParentDirectory().createDirectory();
        EXPECT_TRUE (juce::File::createSymbolicLink (at, target, true)) << at.getFullPathName();
    }

    const juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("rova-sysfs-" + juce::String (juce::Time::currentTimeMillis()));
};

TEST (MidiPortPlace, ACardOnUsbIsAtItsSocketAndAnotherCardAtItsDevice)
{
    const FakeSysfs sysfs;
    EXPECT_EQ (JuceMidiPortService::placeOfCard (1, sysfs.root), "usb:1-1");
    EXPECT_EQ (JuceMidiPortService::placeOfCard (2, sysfs.root), "usb:1-1.3") << "behind a hub";
    EXPECT_EQ (JuceMidiPortService::placeOfCard (0, sysfs.root), "platform/snd_virmidi.0");
    EXPECT_EQ (JuceMidiPortService::placeOfCard (7, sysfs.root), juce::String()) << "no such card";
}
} // namespace
#endif
