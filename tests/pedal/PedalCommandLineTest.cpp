#include "pedal/PedalCommandLine.h"

#include <functional>
#include <gtest/gtest.h>

namespace
{
using pedal::PedalCommandLine;
using Settings = PedalCommandLine::Settings;

using Words = std::vector<const char*>;

// Keeps empty words as well, which the table of mistakes uses for an empty number or name.
juce::StringArray toArguments (const Words& words)
{
    juce::StringArray a;

    for (const auto* w : words)
        a.add (w);

    return a;
}

TEST (PedalCommandLine, NoArgumentsIsAHealthyPedalInItsBootLoaderThatRunsUntilStopped)
{
    Settings s;
    juce::String error;
    ASSERT_TRUE (PedalCommandLine::parse ({}, s, error));

    const pedal::PedalOptions healthy;
    EXPECT_TRUE (s.pedal.startInBootLoader);
    EXPECT_TRUE (s.pedal.answerIdentify);
    EXPECT_TRUE (s.pedal.comesBackAfterRestart);
    EXPECT_FALSE (s.pedal.revisionAfterFlash.has_value());
    EXPECT_EQ (s.pedal.bootName, healthy.bootName);
    EXPECT_EQ (s.pedal.applicationName, healthy.applicationName);
    EXPECT_EQ (s.pedal.eraseMs, healthy.eraseMs);
    EXPECT_EQ (s.pedal.restartMs, healthy.restartMs);
    EXPECT_EQ (s.expectedRevision, 268578817);
    EXPECT_FALSE (s.exitAfterFlash);
    EXPECT_EQ (s.timeoutSeconds, 0);
    EXPECT_TRUE (s.reportPath.isEmpty());
    EXPECT_TRUE (s.eventsPath.isEmpty());
    EXPECT_FALSE (s.usb);
    EXPECT_EQ (s.pedal.unplugAfterDataMessage, 0);
}

// holds returns true when the settings are as the words ask. A row can check several fields,
// including ones that must stay at their default.
struct OptionCase
{
    const char* name;
    Words arguments;
    std::function<bool (const Settings&)> holds;
};

class PedalCommandLineOption : public testing::TestWithParam<OptionCase>
{
};

TEST_P (PedalCommandLineOption, SetsWhatItSays)
{
    Settings s;
    juce::String error;
    // A refused line ends the test here with its error text, since the settings would prove
    // nothing then.
    ASSERT_TRUE (PedalCommandLine::parse (toArguments (GetParam().arguments), s, error)) << error;
    EXPECT_TRUE (GetParam().holds (s));
}

INSTANTIATE_TEST_SUITE_P (
    Faults,
    PedalCommandLineOption,
    testing::Values (
        OptionCase { "notInBoot", Words { "--not-in-boot" }, [] (const Settings& s)
                     { return ! s.pedal.startInBootLoader; } },
        OptionCase { "noIdentify", Words { "--no-identify" }, [] (const Settings& s)
                     { return ! s.pedal.answerIdentify; } },
        OptionCase { "neverBack", Words { "--never-back" }, [] (const Settings& s)
                     { return ! s.pedal.comesBackAfterRestart; } },
        OptionCase { "keepPortsOnRestart", Words { "--keep-ports-on-restart" }, [] (const Settings& s)
                     { return s.pedal.keepPortsThroughRestart && s.pedal.comesBackAfterRestart; } },
        OptionCase { "wrongRevisionKeepsTheOldOne", Words { "--wrong-revision" }, [] (const Settings& s)
                     { return s.pedal.revisionAfterFlash == s.pedal.oldRevision && s.pedal.oldRevision != s.expectedRevision; } },
        OptionCase { "reportRevisionNegative", Words { "--report-revision", "-1" }, [] (const Settings& s)
                     { return s.pedal.revisionAfterFlash == -1; } },
        OptionCase { "applicationHoldingARevision", Words { "--not-in-boot", "--holds-revision", "268578817" }, [] (const Settings& s)
                     { return ! s.pedal.startInBootLoader && s.pedal.oldRevision == 268578817 && ! s.pedal.revisionAfterFlash.has_value(); } },
        OptionCase { "dropAndCorrupt", Words { "--drop", "7", "--corrupt", "9" }, [] (const Settings& s)
                     { return s.pedal.dropDataMessage == 7 && s.pedal.corruptDataMessage == 9; } },
        OptionCase { "timing", Words { "--erase-ms", "0", "--restart-ms", "1500", "--min-gap-ms", "60" }, [] (const Settings& s)
                     { return s.pedal.eraseMs == 0 && s.pedal.restartMs == 1500 && s.pedal.minimumGapMs == 60; } },
        OptionCase { "names", Words { "--boot-name", "Rova38 BOOT 2", "--name", "Rova38 2" }, [] (const Settings& s)
                     { return s.pedal.bootName == "Rova38 BOOT 2" && s.pedal.applicationName == "Rova38 2"; } },
        OptionCase { "ending", Words { "--exit-after-flash", "--quiet-ms", "500", "--timeout", "90" }, [] (const Settings& s)
                     { return s.exitAfterFlash && s.quietMs == 500 && s.timeoutSeconds == 90; } },
        OptionCase { "files", Words { "--report", "out/p.json", "--image", "/x/image.syx" }, [] (const Settings& s)
                     { return s.reportPath == "out/p.json" && s.imagePath == "/x/image.syx" && s.eventsPath.isEmpty(); } },
        OptionCase { "events", Words { "--events", "/dev/fd/3" }, [] (const Settings& s)
                     { return s.eventsPath == "/dev/fd/3" && s.reportPath.isEmpty(); } },
        OptionCase { "expectedRevision", Words { "--expect-revision", "2147483647" }, [] (const Settings& s)
                     { return s.expectedRevision == 2147483647; } },
        OptionCase { "usbWithTheSameFaults", Words { "--usb", "--never-back", "--drop", "3" }, [] (const Settings& s)
                     { return s.usb && ! s.pedal.comesBackAfterRestart && s.pedal.dropDataMessage == 3; } },
        OptionCase { "unplugAfter", Words { "--unplug-after", "200" }, [] (const Settings& s)
                     { return s.pedal.unplugAfterDataMessage == 200 && s.pedal.replugAfterMs == 0 && ! s.usb; } },
        OptionCase { "cablePutBack", Words { "--usb", "--unplug-after", "200", "--replug-after-ms", "5000" }, [] (const Settings& s)
                     { return s.usb && s.pedal.unplugAfterDataMessage == 200 && s.pedal.replugAfterMs == 5000; } },
        OptionCase { "laterValueWins", Words { "--restart-ms", "10", "--restart-ms", "20" }, [] (const Settings& s)
                     { return s.pedal.restartMs == 20; } }),
    [] (const testing::TestParamInfo<OptionCase>& info)
    { return std::string (info.param.name); });

// errorMentions is the offending word or option, so the message has to tell the user what to
// correct.
struct MistakeCase
{
    const char* name;
    Words arguments;
    const char* errorMentions;
};

class PedalCommandLineMistake : public testing::TestWithParam<MistakeCase>
{
};

TEST_P (PedalCommandLineMistake, IsRefusedWithAReason)
{
    Settings s;
    juce::String error;
    EXPECT_FALSE (PedalCommandLine::parse (toArguments (GetParam().arguments), s, error));
    EXPECT_TRUE (error.contains (GetParam().errorMentions)) << error;
}

INSTANTIATE_TEST_SUITE_P (
    Arguments,
    PedalCommandLineMistake,
    testing::Values (
        MistakeCase { "unknownOption", Words { "--never-back", "--autoupdate" }, "--autoupdate" },
        MistakeCase { "valueMissingAtTheEnd", Words { "--restart-ms" }, "--restart-ms" },
        MistakeCase { "trailingLetters", Words { "--erase-ms", "12x" }, "12x" },
        MistakeCase { "emptyNumber", Words { "--drop", "" }, "--drop" },
        MistakeCase { "negativeTime", Words { "--restart-ms", "-5" }, "-5" },
        MistakeCase { "zeroTimeout", Words { "--timeout", "0" }, "--timeout" },
        MistakeCase { "zerothMessage", Words { "--corrupt", "0" }, "--corrupt" },
        MistakeCase { "unplugBeforeAnyData", Words { "--unplug-after", "0" }, "--unplug-after" },
        MistakeCase { "putBackAtOnce", Words { "--unplug-after", "3", "--replug-after-ms", "0" }, "--replug-after-ms" },
        MistakeCase { "usbTakesNoValue", Words { "--usb", "1" }, "1" },
        MistakeCase { "revisionOutOfRange", Words { "--expect-revision", "2147483648" }, "2147483648" },
        MistakeCase { "heldRevisionOutOfRange", Words { "--holds-revision", "-2147483649" }, "-2147483649" },
        MistakeCase { "heldRevisionNotANumber", Words { "--holds-revision", "1.0.8" }, "1.0.8" },
        MistakeCase { "emptyName", Words { "--name", "" }, "--name" },
        MistakeCase { "bareValue", Words { "5" }, "5" }),
    [] (const testing::TestParamInfo<MistakeCase>& info)
    { return std::string (info.param.name); });
} // namespace
