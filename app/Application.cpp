#include "app/Application.h"

#include "controller/Controller.h"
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

bool Application::isAutoUpdate (const juce::String& commandLineParameters)
{
    return commandLineParameters.equalsIgnoreCase ("--autoupdate");
}

void Application::initialise (const juce::String& commandLineParameters)
{
    const auto autoUpdate = isAutoUpdate (commandLineParameters);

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
