#pragma once

#include "app/MessageThreadWatch.h"
#include "app/QueuedXEvents.h"
#include "app/SingleInstance.h"
#include "app/UpdaterParts.h"
#include "controller/RunRecord.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

/**
    The updater as a program: takes the run that CommandLine decides on
    (interactive or --autoupdate; main() has dealt with every other line
    before JUCE started), builds the six parts and starts them; JUCE's
    message loop then runs until the controller asks to quit, and the
    controller's exit status becomes the process exit code.

    Without a display (see DisplayCheck) an automatic run goes ahead without
    its window; an interactive start says so on stderr and ends with -1. An
    automatic run writes its record to stdout, a line at a time. A display
    lost during the run ends it within 3 s with -1 (and "result: failure:
    display lost"), the link closed in order. A second start while an
    updater runs (SingleInstance) says so and ends with -1.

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
    /** The display has gone (lost), or holds the message thread for good
        (notAnswering): the run ends with that ending and -1, the link closed
        in order. On the thread that noticed, never returns. */
    void endForDisplay (controller::RunRecord::Ending ending);

    std::unique_ptr<SingleInstance> instance;
    // With a window only, watching the main window.
    std::unique_ptr<QueuedXEvents> queuedXEvents;
    // An automatic run with a window only.
    std::unique_ptr<MessageThreadWatch> messageThreadWatch;
    UpdaterParts parts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Application)
};
