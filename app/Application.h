#pragma once

#include "app/UpdaterParts.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The updater as a program: reads the one option (--autoupdate), builds the
    six parts, runs the message loop until the controller asks to quit, and
    turns the controller's exit status into the process exit code.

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

private:
    UpdaterParts parts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Application)
};
