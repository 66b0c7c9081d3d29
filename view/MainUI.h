#pragma once

#include "messages/ViewInterface.h"
#include "view/FixedContentSize.h"
#include "view/HelpWindow.h"
#include "view/Updater.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <utility>

namespace view
{
/**
    The "Firmware Updater" window and the view endpoint of the updater.

    It opens the help window itself; every other message it receives goes on,
    as the same object, to its panel, which shows it. Its close button only asks
    the controller to end the application.

    Message thread only: construction, receiveMessage() and closeButtonPressed().
*/
class MainUI : public ViewInterface
    , public juce::DocumentWindow
{
public:
    explicit MainUI (controller::ControllerIF* controller);
    ~MainUI() override;

    void receiveMessage (const message::BaseMessage& message) override;
    void closeButtonPressed() override;

private:
    std::unique_ptr<Updater> updater;

    // Declared after the panel so that it is deleted before it.
    std::unique_ptr<HelpWindow> helpWindow;

    std::unique_ptr<FixedContentSize> fixedContentSize;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainUI)
};
} // namespace view
