#pragma once

#include "app/UpdaterParts.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

/**
    The updater as a program: reads the one option (--autoupdate), builds the
    six parts and starts them; JUCE's message loop then runs until the
    controller asks to quit, and the controller's exit status becomes the
    process exit code.

    Without a display (see DisplayCheck) an automatic run goes ahead without
    its window; an interactive start says so on stderr and ends with -1. An
    automatic run writes its record to stdout, a line at a time.

    JUCE calls everything here on the message thread.
*/
class Application : public juce::JUCEApplication
{
public:
    Application();
    ~Application() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLineParameters) override;
    void shutdown() override;

    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void suspended() override;
    void resumed() override;

    /** Whether the program's arguments ask for an automatic run: exactly one
        argument, "--autoupdate" in any case.

        It takes the arguments as the platform split them, not the raw text:
        Windows hands a program one command-line string, and launchers and
        scripts there often quote every argument ("--autoupdate" with the
        quotes), which are the shell's and not part of the option. */
    static bool isAutoUpdate (const juce::StringArray& arguments);

    /** What the program says on stderr about arguments that select
        interactive mode without being empty, so that a mistyped option shows
        in a script's log: `ignoring unrecognised argument "--autoupdate=1";
        starting interactive mode`. Empty when there is nothing to say: no
        arguments, or the one option. */
    static juce::String describeIgnoredArguments (const juce::StringArray& arguments);

    enum class StartMode
    {
        window, ///< either mode, as always: the main window shows
        noWindow, ///< --autoupdate without a display: the same run, no window
        noDisplay ///< interactive without a display: nothing to do but say so
    };

    /** How to start, given the mode and whether windows can be opened; the
        check is made before any window code of JUCE's runs. */
    static StartMode chooseStartMode (bool autoUpdate, const std::function<bool()>& canOpenWindows);

    /** The one line on stderr of an interactive start without a display. */
    static const char* const noDisplayText;

private:
    UpdaterParts parts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Application)
};
