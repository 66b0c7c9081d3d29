#include "app/console/ConsoleCompanion.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string narrow (const std::wstring& wide)
{
    return std::string (wide.begin(), wide.end());
}

struct LineCase
{
    const char* name;
    const wchar_t* typed; ///< the companion's command line as the system hands it over
    const wchar_t* passed; ///< the updater's
};

void PrintTo (const LineCase& c, std::ostream* os)
{
    *os << c.name << ": [" << narrow (c.typed) << ']';
}

class AppConsoleCompanionLine : public ::testing::TestWithParam<LineCase>
{
};

TEST_P (AppConsoleCompanionLine, TheUpdaterGetsWhatFollowedTheCompanionsNameToTheCharacter)
{
    const auto& c = GetParam();
    EXPECT_EQ (narrow (ConsoleCompanion::updaterCommandLine (L"C:\\Program Files\\Orvenna\\Rova38Updater\\Rova38Updater.exe", c.typed)),
               narrow (c.passed));
}

#define ROVA_EXE L"\"C:\\Program Files\\Orvenna\\Rova38Updater\\Rova38Updater.exe\""

INSTANTIATE_TEST_SUITE_P (
    App,
    AppConsoleCompanionLine,
    ::testing::Values (
        // cmd hands over the name as typed, PowerShell the full path in quotes
        LineCase { "bare_name", L"Rova38Updater --autoupdate", ROVA_EXE L" --autoupdate" },
        LineCase { "name_only", L"Rova38Updater", ROVA_EXE },
        LineCase { "quoted_path_with_blanks", L"\"C:\\Program Files\\Orvenna\\Rova38Updater\\Rova38Updater.com\" --autoupdate", ROVA_EXE L" --autoupdate" },
        LineCase { "quoted_argument_kept", L"Rova38Updater \"--autoupdate\"", ROVA_EXE L" \"--autoupdate\"" },
        LineCase { "empty_argument_kept", L"Rova38Updater --autoupdate \"\"", ROVA_EXE L" --autoupdate \"\"" },
        LineCase { "blanks_kept", L"Rova38Updater   --autoupdate  ", ROVA_EXE L"   --autoupdate  " },
        LineCase { "tab_after_name", L"Rova38Updater\t--version", ROVA_EXE L"\t--version" },
        LineCase { "quoted_name_then_argument_at_once", L"\"Rova38Updater\"--help", ROVA_EXE L" --help" },
        LineCase { "unclosed_quote_is_all_name", L"\"Rova38Updater --help", ROVA_EXE }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
struct PathCase
{
    const char* name;
    const wchar_t* companion;
    const wchar_t* updater;
};

void PrintTo (const PathCase& c, std::ostream* os) { *os << c.name; }

class AppConsoleCompanionPath : public ::testing::TestWithParam<PathCase>
{
};

TEST_P (AppConsoleCompanionPath, TheUpdaterIsTheExeBesideIt)
{
    const auto& c = GetParam();
    EXPECT_EQ (narrow (ConsoleCompanion::updaterPath (c.companion)), narrow (c.updater));
}

INSTANTIATE_TEST_SUITE_P (
    App,
    AppConsoleCompanionPath,
    ::testing::Values (
        PathCase { "installed", L"C:\\Program Files\\Orvenna\\Rova38Updater\\Rova38Updater.com", L"C:\\Program Files\\Orvenna\\Rova38Updater\\Rova38Updater.exe" },
        PathCase { "capitals", L"D:\\TOOLS\\ROVA38UPDATER.COM", L"D:\\TOOLS\\ROVA38UPDATER.exe" },
        PathCase { "dot_in_a_folder_only", L"C:\\v1.0\\Rova38Updater", L"C:\\v1.0\\Rova38Updater.exe" },
        PathCase { "forward_slashes", L"Z:/build/Release/Rova38Updater.com", L"Z:/build/Release/Rova38Updater.exe" }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
TEST (AppConsoleCompanion, ExitStatusReadsAsFailureForEverythingButSuccess)
{
    struct Row
    {
        std::uint32_t updater;
        int companion;
    };

    for (const auto& row : { Row { 0, 0 },
                             Row { 1, 1 },
                             Row { 255, 255 },
                             // the updater's -1
                             Row { 0xFFFFFFFFu, 255 },
                             // an access violation
                             Row { 0xC0000005u, 255 },
                             Row { 256, 255 } })
        EXPECT_EQ (ConsoleCompanion::exitStatusOf (row.updater), row.companion) << "updater's exit code " << row.updater;
}

TEST (AppConsoleCompanion, EachCompanionHasACloseEventOfItsOwn)
{
    EXPECT_EQ (narrow (ConsoleCompanion::closeEventName (4242)), "Local\\Rova38Updater.close.4242");
    EXPECT_NE (ConsoleCompanion::closeEventName (4242), ConsoleCompanion::closeEventName (4243));
}
} // namespace
