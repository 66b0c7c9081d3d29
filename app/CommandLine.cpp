#include "app/CommandLine.h"

#include "model/FirmwareClass.h"

#if ! JUCE_WINDOWS
    #include <cerrno>
    #include <csignal>
    #include <fcntl.h>
    #include <unistd.h>
#endif

namespace
{
const char* const autoUpdateOption = "--autoupdate";

juce::String quotedList (const juce::StringArray& arguments)
{
    juce::String quoted;

    for (const auto& argument : arguments)
        quoted << (quoted.isEmpty() ? "" : " ") << '"' << argument << '"';

    return quoted;
}

bool isOnly (const juce::StringArray& arguments, const char* option)
{
    return arguments.size() == 1 && arguments[0].equalsIgnoreCase (option);
}
} // namespace

bool CommandLine::isAutoUpdate (const juce::StringArray& arguments)
{
    return isOnly (arguments, autoUpdateOption);
}

juce::String CommandLine::describeIgnoredArguments (const juce::StringArray& arguments)
{
    if (arguments.isEmpty() || isAutoUpdate (arguments))
        return {};

    return juce::String ("ignoring unrecognised argument") + (arguments.size() > 1 ? "s " : " ")
           + quotedList (arguments) + "; starting interactive mode";
}

CommandLine::Decision CommandLine::decide (const juce::StringArray& arguments)
{
    if (isAutoUpdate (arguments))
        return { Action::autoUpdate, {} };

    if (isOnly (arguments, "--help"))
        return { Action::help, {} };

    if (isOnly (arguments, "--version"))
        return { Action::version, {} };

    // An unattended station must never end up in front of a window that
    // waits for a person: an empty script variable (`--autoupdate ""`) or a
    // flag of another program (`--autoupdate -v`) stops the run instead.
    if (const auto option = arguments.indexOf (autoUpdateOption, true); option >= 0)
    {
        auto others = arguments;
        others.remove (option);
        return { Action::refuse,
                 juce::String ("not understood: ") + quotedList (others)
                     + " (--autoupdate takes no other argument); nothing was done" };
    }

    return { Action::interactive, describeIgnoredArguments (arguments) };
}

juce::String CommandLine::helpText (const juce::String& programName)
{
    juce::StringArray lines;
    lines.add ("Usage: " + programName + " [--autoupdate | --help | --version]");
    lines.add ("");
    lines.add ("Writes the firmware it carries into a Rova38 pedal over USB-MIDI. Put the pedal");
    lines.add ("into its boot loader first: hold the footswitch while powering it.");
    lines.add ("");
    lines.add ("  (no argument)  interactive: the window shows the pedal it finds; press its");
    lines.add ("                 update button. Without a display it says so and ends.");
    lines.add ("  --autoupdate   unattended: updates the pedal found in its boot loader, writes");
    lines.add ("                 the run's record to stdout and quits by itself once the");
    lines.add ("                 outcome is known (at the latest after 10 minutes). Runs");
    lines.add ("                 without a window where there is no display.");
    lines.add ("  --help         prints this and exits 0");
    lines.add ("  --version      prints the version and the firmware it carries and exits 0");
    lines.add ("");
    lines.add ("Options may be written in any case. --autoupdate stands alone: with any other");
    lines.add ("argument the line is refused (exit 255) and nothing is sent. Any other text");
    lines.add ("starts the interactive mode and is named on stderr.");
    lines.add ("");
    lines.add ("Exit status:");
    lines.add ("  0    the pedal reports the new revision; interactive: also a window closed");
    lines.add ("       while no update had failed");
    lines.add ("  255  (-1) anything else: the update failed, no pedal, the run closed or");
    lines.add ("       stopped by a signal, another updater running, a refused line");
    lines.add ("");
    lines.add ("The record (--autoupdate, stdout, a line per step, flushed, each led by the");
    lines.add ("seconds since the start): \"pedal found: NAME\", \"erasing\", \"sending: N %\"");
    lines.add ("(every 10 %), \"restarting\", \"pedal found again\", \"revision read: N\", and last");
    lines.add ("\"result: success\" or \"result: failure: REASON\".");
#if JUCE_WINDOWS
    lines.add ("");
    lines.add ("At a command prompt, type Rova38Updater without .exe: the console companion");
    lines.add ("Rova38Updater.com beside the program starts it, shows the record in the");
    lines.add ("console, waits for the run and leaves the exit status in ERRORLEVEL; Ctrl-C or");
    lines.add ("closing the console ends the run as closing the window does. Rova38Updater.exe");
    lines.add ("itself does not wait: the prompt returns at once.");
#endif
    return lines.joinIntoString ("\n");
}

juce::String CommandLine::versionText (const juce::String& programVersion, const FirmwareBaseClass& firmware)
{
    return "Rova38Updater " + programVersion + ", carrying " + firmware.getName() + " firmware "
           + firmware.getVersion() + " (revision " + juce::String (firmware.getSvnNumber()) + ")";
}

std::optional<int> CommandLine::handleBeforeStart (const juce::StringArray& arguments,
                                                   const juce::String& programName)
{
    const auto decision = decide (arguments);

    switch (decision.action)
    {
        case Action::help:
            writeLine (stdout, helpText (programName));
            return 0;
        case Action::version:
            writeLine (stdout, versionText (ROVA_APPLICATION_VERSION, FirmwareClass()));
            return 0;
        case Action::refuse:
            writeLine (stderr, decision.note);
            return refusedExitCode;
        case Action::interactive:
        case Action::autoUpdate:
            break;
    }

    return std::nullopt;
}

bool CommandLine::writeLine (std::FILE* stream, const juce::String& line)
{
    const auto written = std::fputs (line.toRawUTF8(), stream) >= 0 && std::fputc ('\n', stream) != EOF
                         && std::fflush (stream) == 0;

    if (! written)
        std::clearerr (stream);

    return written;
}

void CommandLine::prepareStandardStreams()
{
#if ! JUCE_WINDOWS
    std::signal (SIGPIPE, SIG_IGN);

    // open() takes the lowest free number, so in this order each closed one
    // gets its own number back.
    for (int fd = 0; fd <= 2; ++fd)
    {
        if (::fcntl (fd, F_GETFD) == -1 && errno == EBADF)
            ::open ("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
#endif
}
