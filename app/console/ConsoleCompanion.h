#pragma once

#include <cstdint>
#include <string>

/**
    What the Windows console companion (Rova38Updater.com) decides, in plain
    C++ so that it is tested on every platform; CompanionMain.cpp does the
    Win32 calls around it.

    Rova38Updater.exe is a GUI program, which a command prompt neither waits
    for nor gives its console. The companion has the same name but for the
    extension, so cmd and PowerShell, which try .com before .exe, run it for
    `Rova38Updater`: it starts the .exe beside it with its own command line
    and the console's standard handles, waits, and ends with the updater's
    exit status. The updater has no console of its own, so the console's
    Ctrl-C and close reach only the companion, which passes them on by
    setting an event that the updater watches (see QuitSignals): the
    variable closeEventVariable names it in the updater's environment.

    Threads: none; every function is pure.
*/
class ConsoleCompanion
{
public:
    /** The environment variable that names the close event. */
    static constexpr const wchar_t* closeEventVariable = L"ROVA38_CLOSE_EVENT";

    /** The close event's name for the companion with this process id: one
        per companion, in the session's own namespace. */
    static std::wstring closeEventName (std::uint32_t companionProcessId);

    /** The updater beside the companion: the same path with .exe for its
        extension. */
    static std::wstring updaterPath (const std::wstring& companionPath);

    /** The updater's command line: its path in quotes, then the companion's
        own command line after the program name exactly as it was typed, so
        that the updater splits the arguments as if it had been typed itself. */
    static std::wstring updaterCommandLine (const std::wstring& updaterPath, const std::wstring& companionCommandLine);

    /** The companion's exit status for the updater's: 0 and the updater's
        small codes as they are, anything else 255. The updater's -1 reaches
        cmd as 255, which `if errorlevel 1` sees as a failure (it would not
        see -1), and an updater that crashed (0xC0000005 and the like) is a
        failure too, never a code that reads as something else. */
    static int exitStatusOf (std::uint32_t updaterExitCode);

private:
    ConsoleCompanion() = delete;
};
