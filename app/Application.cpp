#include "app/Application.h"

#include "app/CommandLine.h"
#include "app/DisplayCheck.h"
#include "app/ProcessEnding.h"
#include "controller/Controller.h"
#include "messages/Messages.h"
#include "midi/Midi.h"
#include "view/MainUI.h"

const char* const Application::noDisplayText =
    "no display for the updater's window (DISPLAY is unset, unreachable or refuses this program); --autoupdate updates without a window";

Application::Application() = default;

Application::~Application() = default;

const juce::String Application::getApplicationName()
{
    // Set by the build, which also hands it to the system tests: it is the
    // name of the updater's sequencer client.
    return ROVA_APPLICATION_NAME;
}

const juce::String Application::getApplicationVersion()
{
    // The project's version, which the packages and the Windows version
    // resource carry too.
    return ROVA_APPLICATION_VERSION;
}

bool Application::moreThanOneInstanceAllowed()
{
    // JUCE's own lock is a file in /var/tmp that another user's file defeats;
    // SingleInstance keeps the second updater off the pedal instead.
    return true;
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
    const auto decision = CommandLine::decide (getCommandLineParameterArray());
    const auto autoUpdate = decision.action == CommandLine::Action::autoUpdate;

    // A signal that came since main()'s first line has waited for this.
    ProcessEnding::takeSignals (autoUpdate);

    if (decision.note.isNotEmpty())
        CommandLine::writeLine (stderr, decision.note);

    instance = std::make_unique<SingleInstance> (SingleInstance::updaterLockName);

    if (! instance->isHeld())
    {
        // Nothing is created: shutdown() finds no controller and gives -1.
        CommandLine::writeLine (stderr, SingleInstance::anotherRunningText);

        if (autoUpdate)
            controller::RunRecord (ProcessEnding::writeLine, []
                                   { return juce::Time::getMillisecondCounterHiRes(); })
                .result (controller::RunRecord::Ending::anotherUpdater);

        ProcessEnding::decide (-1);
        quit();
        return;
    }

    const auto startMode = chooseStartMode (autoUpdate, []
                                            { return DisplayCheck::canOpenWindows(); });

    if (startMode == StartMode::noDisplay)
    {
        // Nothing is created: shutdown() finds no controller and gives -1.
        CommandLine::writeLine (stderr, noDisplayText);
        ProcessEnding::decide (-1);
        quit();
        return;
    }

    if (startMode == StartMode::window)
    {
        // JUCE connects to the display and installs its own I/O error handler
        // when the desktop is first asked for. Ours goes in after that and
        // before the window exists: a server that dies while the window is
        // being made would otherwise meet JUCE's handler, and Xlib's exit(1).
        juce::Desktop::getInstance();
        DisplayCheck::whenLost ([this]
                                { endForDisplay (controller::RunRecord::Ending::displayLost); });
    }

    parts.create (autoUpdate, std::make_unique<midi::Midi>(), nullptr, startMode == StartMode::window);

    if (parts.mainUI != nullptr)
        queuedXEvents = std::make_unique<QueuedXEvents> (*parts.mainUI);

    parts.controller->setNoteSink (ProcessEnding::writeErrorLine);

    if (autoUpdate)
    {
        parts.controller->setRecordSink (ProcessEnding::writeLine);
        // The station's bound counts from the process's start: a display
        // that took its time to connect comes off the run's 10 minutes.
        parts.controller->setRunLimit (juce::jmax (0.0, controller::Controller::autoRunLimitMs - ProcessEnding::millisecondsSinceStart()));
    }

    // Nobody watches an automatic run: a display that stalls mid-run holds
    // the message thread, so the run ends from another thread.
    if (autoUpdate && startMode == StartMode::window)
        messageThreadWatch = std::make_unique<MessageThreadWatch> ([this]
                                                                   { endForDisplay (controller::RunRecord::Ending::displayNotAnswering); });

    // The run happens in JUCE's own message loop, which starts once this
    // returns: until then JUCE counts the program as initialising, and on
    // Windows its accessibility layer answers no screen reader meanwhile.
    parts.start();
}

void Application::shutdown()
{
    // The first ending decided is the process's: the code it fixed stands,
    // and from here on what is left (JUCE's shutdown, the display's close,
    // stdio, the static destructors) has the ending's bound and no more.
    const auto decided = ProcessEnding::decidedCode();
    const auto exitCode = decided.has_value() ? *decided : (parts.controller != nullptr ? parts.controller->getExitStatus() : -1);
    ProcessEnding::decide (exitCode);

    // The teardown's own waits (the settle below, the worker's stop) are no
    // stalled display.
    messageThreadWatch.reset();

    // JUCE still talks to the display after this object is gone (its last
    // XSync at shutdown): a display lost from now on ends the process with
    // the decided code and touches nothing of the run.
    if (queuedXEvents != nullptr)
        DisplayCheck::whenLost ([exitCode]
                                { ProcessEnding::endNow (exitCode); });

    // Before the window it watches goes.
    queuedXEvents.reset();

    // A window closed by the user (or the system, or a signal) leaves the
    // screen at once; after a run that ended by itself it shows its last
    // state until the process ends.
    if (parts.controller != nullptr && parts.controller->wasClosedFromOutside())
        parts.closeWindow();

    // Lets the pedal's ports and the last window updates settle before the
    // parts go away.
    juce::Thread::sleep (200);
    setApplicationReturnValue (exitCode);

    // The record's last lines, as far as stdout takes them within the bound.
    ProcessEnding::flushLines (ProcessEnding::boundMs);
}

void Application::endForDisplay (controller::RunRecord::Ending ending)
{
    // Nothing of the window may be touched any more; the run's ending needs
    // none of it.
    const auto exitCode = parts.controller != nullptr ? parts.controller->endRun (ending) : -1;
    parts.endNow (exitCode);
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
