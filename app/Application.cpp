#include "app/Application.h"

#include "controller/Controller.h"
#include "messages/Messages.h"
#include "midi/Midi.h"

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

void Application::initialise (const juce::String&)
{
    // The joined parameter string keeps Windows' quotes; the array is split by
    // the platform's own rules (CommandLineToArgvW there, argv elsewhere).
    const auto autoUpdate = isAutoUpdate (getCommandLineParameterArray());

    parts.create (autoUpdate, std::make_unique<midi::Midi>());
    parts.start();

    // The whole run happens in here; it returns once the controller has
    // asked to quit, and JUCE then goes straight to shutdown().
    juce::MessageManager::getInstance()->runDispatchLoop();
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
        parts.controller->post (new message::CloseRequest());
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
