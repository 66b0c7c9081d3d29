/*
 * Checks how the application reads its command line and which kind of start follows, in three
 * table-driven GoogleTest suites where each table row becomes one test. The first turns a written
 * command line into an argument list and asks isAutoUpdate about it; the second compares the text
 * describeIgnoredArguments gives for such a list; the third hands chooseStartMode a display probe
 * with a fixed answer. The suites share no state, only the helper argumentListOf, and rows holding
 * a raw Windows string are skipped on other systems.
 */
#include "app/Application.h"

#include <gtest/gtest.h>

#if JUCE_WINDOWS
    #include <windows.h>

    // after windows.h, which it needs
    #include <shellapi.h>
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

// Auto-update needs exactly one argument that equals the option in any letter case: a second
// argument, even the option again, turns it off.
TEST_P (AppCommandLine, OnlyTheOneOptionSelectsAutoUpdate)
{
    const auto& c = GetParam();

    // These rows need no system parser, so they run on every platform.
    if (c.delivery == Delivery::argumentList)
    {
        EXPECT_EQ (Application::isAutoUpdate (argumentListOf (c.commandLine)), c.autoUpdate);
        return;
    }

#if JUCE_WINDOWS
    EXPECT_EQ (Application::isAutoUpdate (windowsArgumentsOf (c.commandLine)), c.autoUpdate);
#else
    // Shows the row as skipped instead of letting it pass without having checked anything.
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

// The whole line is compared, so a change to the application's wording must be made in this table
// too.
TEST_P (AppIgnoredArguments, AreNamedSoThatAScriptsLogShowsTheMistake)
{
    const auto& c = GetParam();
    EXPECT_EQ (Application::describeIgnoredArguments (argumentListOf (c.arguments)), juce::String (c.said));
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
