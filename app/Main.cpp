#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/ProcessEnding.h"

JUCE_CREATE_APPLICATION_DEFINE (Application)

namespace
{
#if ! JUCE_WINDOWS
// The earliest code of the program's own: its static initialisers (JUCE's
// among them) and main() come after it, so a signal sent as soon as the
// program has started waits for the updater instead of ending it.
[[gnu::constructor (101)]] void blockQuitSignalsAtLoad() { ProcessEnding::blockSignals(); }
#endif

// The arguments as the platform split them: argv here, CommandLineToArgvW of
// the one command-line string on Windows (which is what JUCE reads there).
#if JUCE_WINDOWS
juce::StringArray programArguments()
{
    return juce::JUCEApplicationBase::getCommandLineParameterArray();
}
#else
juce::StringArray programArguments (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    return arguments;
}
#endif
} // namespace

// START_JUCE_APPLICATION's entry point, with the command line decided first:
// JUCE's start-up takes the single-instance lock and opens the display, and
// --help, --version or a refused line must do neither.
extern "C" JUCE_MAIN_FUNCTION
{
    // Before anything else, JUCE's threads included: from here on no quit
    // signal ends the process by its default action.
    ProcessEnding::begin();

#if JUCE_WINDOWS
    const auto early = CommandLine::handleBeforeStart (programArguments(), "Rova38Updater");
#else
    const auto early = CommandLine::handleBeforeStart (
        programArguments (argc, argv),
        argc > 0 ? juce::String (juce::CharPointer_UTF8 (argv[0])).fromLastOccurrenceOf ("/", false, false)
                 : juce::String ("Rova38Updater"));
#endif

    if (early.has_value())
        return *early;

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (JUCE_MAIN_FUNCTION_ARGS);
}
