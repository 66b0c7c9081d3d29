#include "app/CommandLine.h"
#include "app/Application.h"
#include "model/FirmwareClass.h"

#include <gtest/gtest.h>

#include <cstdio>

#if JUCE_WINDOWS
    #include <windows.h>

    // after windows.h, which it needs
    #include <shellapi.h>
#else
    #include <cerrno>
    #include <csignal>
    #include <fcntl.h>
    #include <unistd.h>
#endif

namespace
{
/** How the command line reaches the program: Linux and macOS hand over argv
    already split; Windows hands over one raw string that the program splits
    itself. */
enum class Delivery
{
    argumentList,
    windowsRawString
};

struct CommandLineCase
{
    // Becomes the last part of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    Delivery delivery;
    /** An argument list is written with '|' between the arguments. */
    const char* commandLine;
    bool autoUpdate;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. The
// brackets make blanks at either end visible, as in [--autoupdate ].
void PrintTo (const CommandLineCase& c, std::ostream* os)
{
    *os << c.name << ": [" << c.commandLine << ']';
}

juce::StringArray argumentListOf (const juce::String& written)
{
    // An empty string means no arguments at all, not one empty argument.
    if (written.isEmpty())
        return {};

    // Only '|' separates, and no quote characters are given, so blanks and quotes stay inside an
    // argument: "--autoupdate " is one argument with its blank, and "|" gives two empty ones.
    return juce::StringArray::fromTokens (written, "|", {});
}

#if JUCE_WINDOWS
/** Splits a raw command-line tail the way the application's arguments are
    split on Windows: the system's own parser, behind a program name. */
juce::StringArray windowsArgumentsOf (const juce::String& rawTail)
{
    const auto whole = ("Rova38Updater.exe " + rawTail).toWideCharPointer();
    int count = 0;
    // Stays empty when the parser returns null, so a failed split looks like a start without
    // arguments.
    juce::StringArray result;

    if (auto** argv = CommandLineToArgvW (whole, &count))
    {
        // Index 0 holds the program name put in front above, so the arguments proper start at 1.
        for (int i = 1; i < count; ++i)
            result.add (juce::String (argv[i]));

        // The parser returns its whole array as one block that the caller must release; the
        // strings have been copied into the result by then.
        LocalFree (argv);
    }

    return result;
}
#endif

class AppCommandLine : public ::testing::TestWithParam<CommandLineCase>
{
};

TEST_P (AppCommandLine, OnlyTheOneOptionSelectsAutoUpdate)
{
    const auto& c = GetParam();

    if (c.delivery == Delivery::argumentList)
    {
        EXPECT_EQ (CommandLine::isAutoUpdate (argumentListOf (c.commandLine)), c.autoUpdate);
        return;
    }

#if JUCE_WINDOWS
    EXPECT_EQ (CommandLine::isAutoUpdate (windowsArgumentsOf (c.commandLine)), c.autoUpdate);
#else
    GTEST_SKIP() << "a raw command-line string is split only on Windows";
#endif
}

// Quotes mark the difference between the deliveries: the Windows parser strips them, so win_quoted
// selects auto-update, while in argv they are part of the argument and argv_quotes_inside does
// not. A blank inside the quotes survives the parser and spoils the match.
INSTANTIATE_TEST_SUITE_P (
    App,
    AppCommandLine,
    ::testing::Values (
        // argv as Linux and macOS deliver it
        CommandLineCase { "argv_option", Delivery::argumentList, "--autoupdate", true },
        CommandLineCase { "argv_capitals", Delivery::argumentList, "--AUTOUPDATE", true },
        CommandLineCase { "argv_mixed_case", Delivery::argumentList, "--AutoUpdate", true },
        CommandLineCase { "argv_none", Delivery::argumentList, "", false },
        CommandLineCase { "argv_option_and_word", Delivery::argumentList, "--autoupdate|x", false },
        CommandLineCase { "argv_word_and_option", Delivery::argumentList, "x|--autoupdate", false },
        CommandLineCase { "argv_option_twice", Delivery::argumentList, "--autoupdate|--autoupdate", false },
        CommandLineCase { "argv_trailing_blank_inside", Delivery::argumentList, "--autoupdate ", false },
        CommandLineCase { "argv_one_hyphen", Delivery::argumentList, "-autoupdate", false },
        CommandLineCase { "argv_no_hyphen", Delivery::argumentList, "autoupdate", false },
        CommandLineCase { "argv_quotes_inside", Delivery::argumentList, "\"--autoupdate\"", false },
        // the raw tail as Windows delivers it
        CommandLineCase { "win_plain", Delivery::windowsRawString, "--autoupdate", true },
        CommandLineCase { "win_quoted", Delivery::windowsRawString, "\"--autoupdate\"", true },
        CommandLineCase { "win_quoted_capitals", Delivery::windowsRawString, "\"--AUTOUPDATE\"", true },
        CommandLineCase { "win_extra_blanks", Delivery::windowsRawString, "   --autoupdate   ", true },
        CommandLineCase { "win_quoted_extra_blanks", Delivery::windowsRawString, "  \"--autoupdate\"  ", true },
        CommandLineCase { "win_empty", Delivery::windowsRawString, "", false },
        CommandLineCase { "win_quoted_extra_argument", Delivery::windowsRawString, "\"--autoupdate\" \"x\"", false },
        CommandLineCase { "win_extra_argument", Delivery::windowsRawString, "--autoupdate x", false },
        CommandLineCase { "win_blank_inside_quotes", Delivery::windowsRawString, "\"--autoupdate \"", false },
        CommandLineCase { "win_one_hyphen", Delivery::windowsRawString, "\"-autoupdate\"", false }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
struct IgnoredArgumentsCase
{
    const char* name;
    /** Written with '|' between the arguments. */
    const char* arguments;
    const char* said; ///< the line on stderr; empty: nothing is said
};

void PrintTo (const IgnoredArgumentsCase& c, std::ostream* os)
{
    *os << c.name << ": [" << c.arguments << ']';
}

class AppIgnoredArguments : public ::testing::TestWithParam<IgnoredArgumentsCase>
{
};

TEST_P (AppIgnoredArguments, AreNamedSoThatAScriptsLogShowsTheMistake)
{
    const auto& c = GetParam();
    EXPECT_EQ (CommandLine::describeIgnoredArguments (argumentListOf (c.arguments)), juce::String (c.said));
}

// The wording follows the number of arguments: "--autoupdate=1" is one and gives "argument",
// "--autoupdate|x" is two and gives "arguments", with the valid option listed as well. Each is
// quoted, so that an empty one or a trailing blank can be seen.
INSTANTIATE_TEST_SUITE_P (
    App,
    AppIgnoredArguments,
    ::testing::Values (
        IgnoredArgumentsCase { "none", "", "" },
        IgnoredArgumentsCase { "the_option", "--autoupdate", "" },
        IgnoredArgumentsCase { "the_option_in_capitals", "--AUTOUPDATE", "" },
        IgnoredArgumentsCase { "option_with_a_value", "--autoupdate=1", "ignoring unrecognised argument \"--autoupdate=1\"; starting interactive mode" },
        IgnoredArgumentsCase { "one_hyphen", "-autoupdate", "ignoring unrecognised argument \"-autoupdate\"; starting interactive mode" },
        IgnoredArgumentsCase { "trailing_blank", "--autoupdate ", "ignoring unrecognised argument \"--autoupdate \"; starting interactive mode" },
        IgnoredArgumentsCase { "empty_argument", "|", "ignoring unrecognised arguments \"\" \"\"; starting interactive mode" },
        IgnoredArgumentsCase { "option_and_a_word", "--autoupdate|x", "ignoring unrecognised arguments \"--autoupdate\" \"x\"; starting interactive mode" }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
struct DecisionCase
{
    const char* name;
    /** Written with '|' between the arguments. */
    const char* arguments;
    CommandLine::Action action;
    const char* note; ///< the line for stderr; empty: nothing is said
};

void PrintTo (const DecisionCase& c, std::ostream* os)
{
    *os << c.name << ": [" << c.arguments << ']';
}

class AppCommandLineDecision : public ::testing::TestWithParam<DecisionCase>
{
};

TEST_P (AppCommandLineDecision, EachLineGetsOneActionAndSaysWhatItDidNotUnderstand)
{
    const auto& c = GetParam();
    const auto decision = CommandLine::decide (argumentListOf (c.arguments));

    EXPECT_EQ (decision.action, c.action);
    EXPECT_EQ (decision.note, juce::String (c.note));
}

using Action = CommandLine::Action;

INSTANTIATE_TEST_SUITE_P (
    App,
    AppCommandLineDecision,
    ::testing::Values (
        DecisionCase { "none", "", Action::interactive, "" },
        DecisionCase { "autoupdate", "--autoupdate", Action::autoUpdate, "" },
        DecisionCase { "autoupdate_capitals", "--AutoUpdate", Action::autoUpdate, "" },
        DecisionCase { "help", "--help", Action::help, "" },
        DecisionCase { "help_capitals", "--HELP", Action::help, "" },
        DecisionCase { "version", "--version", Action::version, "" },
        DecisionCase { "version_capitals", "--Version", Action::version, "" },
        // an empty script variable after the option
        DecisionCase { "autoupdate_and_empty", "--autoupdate|", Action::refuse, "not understood: \"\" (--autoupdate takes no other argument); nothing was done" },
        DecisionCase { "autoupdate_and_flag", "--autoupdate|-v", Action::refuse, "not understood: \"-v\" (--autoupdate takes no other argument); nothing was done" },
        DecisionCase { "flag_and_autoupdate_capitals", "-v|--AUTOUPDATE", Action::refuse, "not understood: \"-v\" (--autoupdate takes no other argument); nothing was done" },
        DecisionCase { "autoupdate_twice", "--autoupdate|--autoupdate", Action::refuse, "not understood: \"--autoupdate\" (--autoupdate takes no other argument); nothing was done" },
        DecisionCase { "autoupdate_and_help", "--autoupdate|--help", Action::refuse, "not understood: \"--help\" (--autoupdate takes no other argument); nothing was done" },
        DecisionCase { "autoupdate_and_two_words", "x|--autoupdate|y z", Action::refuse, "not understood: \"x\" \"y z\" (--autoupdate takes no other argument); nothing was done" },
        // without the whole option the line stays interactive, named as before
        DecisionCase { "option_with_a_value", "--autoupdate=1|-v", Action::interactive, "ignoring unrecognised arguments \"--autoupdate=1\" \"-v\"; starting interactive mode" },
        DecisionCase { "help_and_a_word", "--help|x", Action::interactive, "ignoring unrecognised arguments \"--help\" \"x\"; starting interactive mode" },
        DecisionCase { "help_and_version", "--help|--version", Action::interactive, "ignoring unrecognised arguments \"--help\" \"--version\"; starting interactive mode" },
        DecisionCase { "short_help", "-h", Action::interactive, "ignoring unrecognised argument \"-h\"; starting interactive mode" },
        DecisionCase { "version_with_a_blank", "--version ", Action::interactive, "ignoring unrecognised argument \"--version \"; starting interactive mode" }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
TEST (AppCommandLineTexts, VersionNamesTheProgramAndTheFirmwareOfItsDescriptor)
{
    // Another descriptor's values come out: the text is not written twice.
    const FirmwareBaseClass other ("Rova38 MkII", "3.1.4", 1234567);
    EXPECT_EQ (CommandLine::versionText ("9.9", other), "Rova38Updater 9.9, carrying Rova38 MkII firmware 3.1.4 (revision 1234567)");

    EXPECT_EQ (CommandLine::versionText ("2.0", FirmwareClass()),
               "Rova38Updater 2.0, carrying Rova38 firmware 1.0.8 (revision 268578817)");
}

TEST (AppCommandLineTexts, HelpNamesEveryOptionEachExitCodeAndTheRecord)
{
    const auto help = CommandLine::helpText ("rova38-updater");
    const auto lines = juce::StringArray::fromLines (help);

    EXPECT_EQ (lines[0], "Usage: rova38-updater [--autoupdate | --help | --version]");

    for (const auto* expected : { "  --autoupdate ", "  --help ", "  --version ", "  0 ", "  255 ", "\"result: success\"", "\"result: failure: REASON\"", "\"sending: N %\"" })
        EXPECT_TRUE (help.contains (expected)) << "no " << expected << " in:\n"
                                               << help;

    // Read at a console 80 columns wide.
    for (const auto& line : lines)
        EXPECT_LE (line.length(), 80) << line;

#if JUCE_WINDOWS
    EXPECT_TRUE (help.contains ("Rova38Updater.com"));
#else
    EXPECT_FALSE (help.contains ("Rova38Updater.com"));
#endif
}

//==============================================================================
TEST (AppCommandLineStreams, AWriteThatFailsIsDroppedAndTheStreamWritesAgain)
{
    auto path = juce::File::createTempFile (".txt");
    ASSERT_TRUE (path.replaceWithText ("kept\n", false, false, "\n"));

    // A stream opened only for reading fails every write, as a closed
    // console or a full disk does.
    auto* readOnly = std::fopen (path.getFullPathName().toRawUTF8(), "rb");
    ASSERT_NE (readOnly, nullptr);
    EXPECT_FALSE (CommandLine::writeLine (readOnly, "lost"));
    EXPECT_EQ (std::ferror (readOnly), 0);
    std::fclose (readOnly);

    auto* appended = std::fopen (path.getFullPathName().toRawUTF8(), "ab");
    ASSERT_NE (appended, nullptr);
    EXPECT_TRUE (CommandLine::writeLine (appended, "0.1 s: result: success"));
    // Flushed by the call, before the stream is closed.
    EXPECT_EQ (path.loadFileAsString(), "kept\n0.1 s: result: success\n");
    std::fclose (appended);
    path.deleteFile();
}

#if ! JUCE_WINDOWS
// Each runs in a fresh child process: they change the process's signals and
// its standard descriptors for good.
TEST (AppCommandLineStreams, AReaderThatWentAwayMakesAWriteFailInsteadOfEndingTheProcess)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            std::signal (SIGPIPE, SIG_DFL);
            int fds[2];
            if (::pipe (fds) != 0 || ::dup2 (fds[1], STDOUT_FILENO) < 0)
                std::_Exit (2);
            ::close (fds[0]);
            ::close (fds[1]);
            CommandLine::prepareStandardStreams();
            const auto written = CommandLine::writeLine (stdout, "0.0 s: pedal found: Rova38 boot");
            const auto why = errno;
            std::_Exit (! written && why == EPIPE ? 0 : 3);
        },
        ::testing::ExitedWithCode (0),
        "");
}

TEST (AppCommandLineStreams, AClosedStandardDescriptorIsNeverReusedByTheNextFileOpened)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            ::close (STDIN_FILENO);
            ::close (STDOUT_FILENO);
            CommandLine::prepareStandardStreams();
            // What the X connection or the sequencer would get next.
            const int next = ::open ("/dev/null", O_RDWR);
            const bool standardOpen = ::fcntl (STDIN_FILENO, F_GETFD) != -1 && ::fcntl (STDOUT_FILENO, F_GETFD) != -1;
            std::_Exit (next > STDERR_FILENO && standardOpen ? 0 : 3);
        },
        ::testing::ExitedWithCode (0),
        "");
}
#endif

//==============================================================================
struct StartCase
{
    const char* name;
    bool autoUpdate;
    // What the probe in the test answers when chooseStartMode calls it.
    bool canOpenWindows;
    Application::StartMode mode;
};

void PrintTo (const StartCase& c, std::ostream* os) { *os << c.name; }

class AppStartMode : public ::testing::TestWithParam<StartCase>
{
};

TEST_P (AppStartMode, WindowOnlyWhereThereIsADisplayAndAutoUpdateGoesOnWithout)
{
    const auto& c = GetParam();
    // Counts the calls of the probe, which the lambda below reports through its reference capture.
    int probes = 0;

    EXPECT_EQ (Application::chooseStartMode (c.autoUpdate, [&]
                                             {
                                                 ++probes;
                                                 return c.canOpenWindows; }),
               c.mode);
    // The display must be probed exactly once in every case, with auto-update too, so the choice
    // can neither skip the probe nor repeat it.
    EXPECT_EQ (probes, 1);
}

// With a display both kinds of start get a window. Without one the option decides: auto-update
// goes on as noWindow, an interactive start ends up as noDisplay.
INSTANTIATE_TEST_SUITE_P (App,
                          AppStartMode,
                          ::testing::Values (StartCase { "interactive_with_display", false, true, Application::StartMode::window },
                                             StartCase { "auto_with_display", true, true, Application::StartMode::window },
                                             StartCase { "interactive_without_display", false, false, Application::StartMode::noDisplay },
                                             StartCase { "auto_without_display", true, false, Application::StartMode::noWindow }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

} // namespace
