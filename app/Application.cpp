#include "app/Application.h"

#include "app/DisplayCheck.h"
#include "controller/Controller.h"
#include "messages/Messages.h"
#include "midi/Midi.h"

#include <cstdio>

namespace
{
// Flushed line by line: a script that watches the output, or a run that is
// killed, still has every line written so far.
void writeLine (std::FILE* stream, const juce::String& line)
{
    std::fputs (line.toRawUTF8(), stream);
    std::fputc ('\n', stream);
    std::fflush (stream);
}
} // namespace

const char* const Application::noDisplayText =
    "no display for the updater's window (DISPLAY is unset, unreachable or refuses this program); --autoupdate updates without a window";

Application::Application() = default;

Application::~Application() = default;

const juce::String Application::getApplicationName()
{
    return "Gravelin by Orvenna";
}

const juce::String Application::getApplicationVersion()
{
    // The project's version, which the packages and the Windows version
    // resource carry too.
    return ROVA_APPLICATION_VERSION;
}

bool Application::moreThanOneInstanceAllowed()
{
    // Two updaters talking to one boot loader would interleave their packages.
    return false;
}

bool Application::isAutoUpdate (const juce::StringArray& arguments)
{
    return arguments.size() == 1 && arguments[0].equalsIgnoreCase ("--autoupdate");
}

juce::String Application::describeIgnoredArguments (const juce::StringArray& arguments)
{
    if (arguments.isEmpty() || isAutoUpdate (arguments))
        return {};

    juce::String quoted;

    for (const auto& argument : arguments)
        quoted << (quoted.isEmpty() ? "" : " ") << '"' << argument << '"';

    return juce::String ("ignoring unrecognised argument") + (arguments.size() > 1 ? "s " : " ") + quoted
           + "; starting interactive mode";
}

Application::StartMode Application::chooseStartMode (bool autoUpdate, const std::function<bool()>& canOpenWindows)
{
    if (canOpenWindows())
        return StartMode::window;

    return autoUpdate ? StartMode::noWindow : StartMode::noDisplay;
}

void Application::initialise (const juce::String&)
{
    // The joined parameter string keeps Windows' quotes; the array is split by
    // the platform's own rules (CommandLineToArgvW there, argv elsewhere).
    const auto arguments = getCommandLineParameterArray();
    const auto autoUpdate = isAutoUpdate (arguments);

    if (const auto ignored = describeIgnoredArguments (arguments); ignored.isNotEmpty())
        writeLine (stderr, ignored);

    const auto startMode = chooseStartMode (autoUpdate, DisplayCheck::canOpenWindows);

    if (startMode == StartMode::noDisplay)
    {
        // Nothing is created: shutdown() finds no controller and gives -1.
        writeLine (stderr, noDisplayText);
        quit();
        return;
    }

    parts.create (autoUpdate, std::make_unique<midi::Midi>(), nullptr, startMode == StartMode::window);

    if (autoUpdate)
        parts.controller->setRecordSink ([] (const juce::String& line)
                                         { writeLine (stdout, line); });

    // The run happens in JUCE's own message loop, which starts once this
    // returns: until then JUCE counts the program as initialising, and on
    // Windows its accessibility layer answers no screen reader meanwhile.
    parts.start();
}

void Application::shutdown()
{
    // Lets the pedal's ports and the last window updates settle before the
    // parts go away.
    juce::Thread::sleep (200);
    setApplicationReturnValue (parts.controller != nullptr ? parts.controller->getExitStatus() : -1);
}

void Application::systemRequestedQuit()
{
    // The system's quit (logging off, the Dock's quit) ends a run the way
    // closing the window does, so the controller fixes the exit status.
    if (parts.controller != nullptr)
        parts.controller->post (new message::CloseRequest (message::CloseRequest::byUser));
    else
        juce::JUCEApplicationBase::quit();
}

void Application::anotherInstanceStarted (const juce::String&)
{
}

void Application::suspended()
{
}

void Application::resumed()
{
}
