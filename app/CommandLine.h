#pragma once

#include "model/FirmwareBaseClass.h"

#include <cstdio>
#include <juce_core/juce_core.h>
#include <optional>

/**
    What the program's arguments ask for, decided before anything of JUCE's
    start-up runs: the single-instance lock, the display, the MIDI service.
    --help and --version print and end there, and so does a refused line, so
    that none of them can disturb a run that is already going or block behind
    its lock.

    The arguments are taken as the platform split them, not as raw text:
    Windows hands a program one command-line string, and launchers and
    scripts there often quote every argument ("--autoupdate" with the
    quotes), which are the shell's and not part of the option. Every option is
    one whole argument, in any case.

    Also here: the program's standard streams, which must never end a run.
    A station may close stdout, or pipe it into a reader that quits early; a
    record line that cannot be written is lost, the run is not.

    Threads: decide, the texts and writeLine may be called from any thread;
    prepareStandardStreams and handleBeforeStart from main() only, before any
    other thread exists.
*/
class CommandLine
{
public:
    enum class Action
    {
        interactive, ///< no option: the window and a person
        autoUpdate, ///< --autoupdate alone: the unattended run
        help, ///< --help alone: the usage text on stdout, exit 0
        version, ///< --version alone: the version text on stdout, exit 0
        refuse ///< --autoupdate with anything else: one line on stderr, exit 255
    };

    struct Decision
    {
        Action action;
        /** The line for stderr: what was refused, or the arguments that
            interactive mode ignores. Empty when there is nothing to say. */
        juce::String note;
    };

    static Decision decide (const juce::StringArray& arguments);

    /** Whether the arguments ask for an automatic run: exactly one argument,
        "--autoupdate" in any case. */
    static bool isAutoUpdate (const juce::StringArray& arguments);

    /** What the program says on stderr about arguments that select
        interactive mode without being empty, so that a mistyped option shows
        in a script's log: `ignoring unrecognised argument "--autoupdate=1";
        starting interactive mode`. Empty when there is nothing to say. */
    static juce::String describeIgnoredArguments (const juce::StringArray& arguments);

    /** How to use the program; programName is what the user types. */
    static juce::String helpText (const juce::String& programName);

    /** The program's version and the firmware image it carries. */
    static juce::String versionText (const juce::String& programVersion, const FirmwareBaseClass& firmware);

    /** The exit code of a line that --autoupdate cannot take. */
    static constexpr int refusedExitCode = 255;

    /** For the early actions (help, version, refuse): writes their text and
        returns the process's exit code. Empty for a run, which then starts as
        usual and reads the arguments again. */
    static std::optional<int> handleBeforeStart (const juce::StringArray& arguments, const juce::String& programName);

    /** Makes the standard streams safe to write to for the whole run: on
        POSIX SIGPIPE is ignored (a reader that went away turns a write into
        an error instead of ending the process), and a standard descriptor
        that was closed before the start is opened on /dev/null, so that the
        next file the program opens (the X connection, the sequencer) cannot
        take its number and receive the record. Nothing to do on Windows. */
    static void prepareStandardStreams();

    /** Writes one line and flushes it, so that a script that watches the
        output, or a run that is killed, has every line written so far. A
        write that fails is dropped and the stream's error cleared. Returns
        whether the line went out. */
    static bool writeLine (std::FILE* stream, const juce::String& line);

private:
    CommandLine() = delete;
};
