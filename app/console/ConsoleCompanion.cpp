#include "app/console/ConsoleCompanion.h"

std::wstring ConsoleCompanion::closeEventName (std::uint32_t companionProcessId)
{
    return L"Local\\Rova38Updater.close." + std::to_wstring (companionProcessId);
}

std::wstring ConsoleCompanion::updaterPath (const std::wstring& companionPath)
{
    const auto folderEnd = companionPath.find_last_of (L"\\/");
    const auto nameStart = folderEnd == std::wstring::npos ? 0 : folderEnd + 1;
    const auto dot = companionPath.find_last_of (L'.');

    if (dot == std::wstring::npos || dot < nameStart)
        return companionPath + L".exe";

    return companionPath.substr (0, dot) + L".exe";
}

std::wstring ConsoleCompanion::updaterCommandLine (const std::wstring& updaterPath,
                                                   const std::wstring& companionCommandLine)
{
    // The program name as the system's parser reads it: up to the closing
    // quote when it starts with one (no escapes there), else up to the first
    // blank or tab. What follows is kept to the character.
    std::wstring::size_type end = 0;

    if (! companionCommandLine.empty() && companionCommandLine[0] == L'"')
    {
        const auto closing = companionCommandLine.find (L'"', 1);
        end = closing == std::wstring::npos ? companionCommandLine.size() : closing + 1;
    }
    else
    {
        const auto blank = companionCommandLine.find_first_of (L" \t");
        end = blank == std::wstring::npos ? companionCommandLine.size() : blank;
    }

    auto tail = companionCommandLine.substr (end);

    // A quoted name may run straight into the first argument; the updater's
    // name must not take it in.
    if (! tail.empty() && tail[0] != L' ' && tail[0] != L'\t')
        tail.insert (0, 1, L' ');

    return L"\"" + updaterPath + L"\"" + tail;
}

int ConsoleCompanion::exitStatusOf (std::uint32_t updaterExitCode)
{
    return updaterExitCode <= 255 ? static_cast<int> (updaterExitCode) : 255;
}
