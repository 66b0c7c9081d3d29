// Rova38Updater.com: the console companion of Rova38Updater.exe (see
// ConsoleCompanion.h). A console program of its own, with no JUCE: it has
// nothing to show and must start at once.

#include "app/console/ConsoleCompanion.h"

#ifndef NOMINMAX
    #define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
    #define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>

namespace
{
// Set by the console's handler thread, read by the main thread's wait.
HANDLE closeEvent = nullptr;
HANDLE updater = nullptr;

BOOL WINAPI onConsoleEvent (DWORD event)
{
    switch (event)
    {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            // The updater ends its run as a close does and exits; the wait in
            // main() then hands its status on.
            SetEvent (closeEvent);
            return TRUE;

        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The system ends this process once the handler returns (at the
            // latest after 5 s): the updater is given its 3 s to stop the run
            // and close the pedal's ports first.
            SetEvent (closeEvent);
            if (updater != nullptr)
                WaitForSingleObject (updater, 4000);
            return TRUE;

        default:
            return FALSE;
    }
}

std::wstring ownPath()
{
    std::wstring path (MAX_PATH, L'\0');

    for (;;)
    {
        const auto length = GetModuleFileNameW (nullptr, path.data(), static_cast<DWORD> (path.size()));

        if (length == 0)
            return {};

        if (length < path.size())
        {
            path.resize (length);
            return path;
        }

        path.resize (path.size() * 2);
    }
}

// The console's handles may come uninheritable (a console opened by cmd
// before Windows 8, a file a caller opened itself); the updater needs them
// as its own.
HANDLE inheritable (DWORD which)
{
    const auto handle = GetStdHandle (which);

    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        SetHandleInformation (handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    return handle;
}
} // namespace

int main()
{
    const auto eventName = ConsoleCompanion::closeEventName (GetCurrentProcessId());
    closeEvent = CreateEventW (nullptr, TRUE, FALSE, eventName.c_str());

    if (closeEvent == nullptr)
    {
        std::fprintf (stderr, "Rova38Updater: cannot make the close event (error %lu)\n", GetLastError());
        return 255;
    }

    SetEnvironmentVariableW (ConsoleCompanion::closeEventVariable, eventName.c_str());
    SetConsoleCtrlHandler (onConsoleEvent, TRUE);

    const auto exe = ConsoleCompanion::updaterPath (ownPath());
    auto commandLine = ConsoleCompanion::updaterCommandLine (exe, GetCommandLineW());

    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable (STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable (STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable (STD_ERROR_HANDLE);

    PROCESS_INFORMATION started {};

    if (! CreateProcessW (exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
    {
        std::fprintf (stderr, "Rova38Updater: cannot start %ls (error %lu)\n", exe.c_str(), GetLastError());
        return 255;
    }

    CloseHandle (started.hThread);
    updater = started.hProcess;

    WaitForSingleObject (started.hProcess, INFINITE);

    DWORD code = 255;
    if (! GetExitCodeProcess (started.hProcess, &code))
        code = 255;

    return ConsoleCompanion::exitStatusOf (code);
}
