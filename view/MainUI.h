#pragma once

#include "messages/ViewInterface.h"
#include "view/FixedContentSize.h"
#include "view/FocusFollower.h"
#include "view/HelpWindow.h"
#include "view/Updater.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <utility>

namespace view
{
/**
    The "Firmware Updater" window and the view endpoint of the updater.

    It opens the help window itself; every other message it receives goes on,
    as the same object, to its panel, which shows it. Its close button only asks
    the controller to end the application; while a run is in progress it first
    asks the user, in a dialog of the application's look, whether to stop.

    Message thread only: construction, setCloseConfirmation(), receiveMessage()
    and closeButtonPressed().
*/
class MainUI : public ViewInterface
    , public juce::DocumentWindow
{
public:
    explicit MainUI (controller::ControllerIF* controller);
    ~MainUI() override;

    /** Called when the window is asked to close: true means a run is in
        progress and the user is asked first. Without it the window never asks. */
    void setCloseConfirmation (std::function<bool()> isCloseToBeConfirmed);

    void receiveMessage (const message::BaseMessage& message) override;

    /** The title bar's close button and every close request of the window
        manager: a close request to the controller, at once or once the user
        has confirmed it. */
    void closeButtonPressed() override;

    /** The question asked before a run is cut off, while it is shown. */
    juce::AlertWindow* getCloseQuestion() const noexcept { return closeQuestion.get(); }

    static constexpr int keepUpdating = 0;
    static constexpr int stopAndClose = 1;

private:
    static void closeQuestionAnswered (int result, MainUI* window);
    void postCloseRequest();

    std::unique_ptr<Updater> updater;

    // Declared after the panel so that it is deleted before it.
    std::unique_ptr<HelpWindow> helpWindow;

    std::unique_ptr<FixedContentSize> fixedContentSize;

    std::function<bool()> closeToBeConfirmed;
    std::unique_ptr<juce::AlertWindow> closeQuestion;
    // While the question shows; declared after it, so deleted before it.
    std::unique_ptr<FocusFollower> closeQuestionFocus;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainUI)
};
} // namespace view
