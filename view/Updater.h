#pragma once

#include "messages/ViewInterface.h"
#include "view/Orvenna_LookAndFeel.h"
#include "view/QuietProgressBar.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace view
{
/**
    The panel that fills the main window: the product line, the device line,
    the status line, the progress bar and the two buttons.

    It shows whatever the controller sends (through the main window) and turns
    the presses of its buttons into requests to the controller. It also owns the
    application's look and feel and installs it as the default while it is built.

    Message thread only: construction, receiveMessage(), buttonClicked() and
    resized(). Other threads reach it only by posting messages.
*/
class Updater : public juce::Component
    , public juce::Button::Listener
    , public ViewInterface
{
public:
    explicit Updater (controller::ControllerIF* controller);
    ~Updater() override;

    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void receiveMessage (const message::BaseMessage& message) override;

    /** The value the progress bar shows, as last received. */
    double getProgress() const noexcept { return progress; }

private:
    // First in, last out: every child paints with it, so it outlives them all.
    Orvenna_LookAndFeel lookAndFeel;

    // The progress bar holds a reference to this and is told of each change.
    // Kept as received, even outside 0..1: the look and feel draws such
    // values as moving stripes.
    double progress = 0.0;

    std::unique_ptr<juce::TextButton> updateButton;
    std::unique_ptr<QuietProgressBar> progressBar;
    std::unique_ptr<juce::Label> progressLabel;
    std::unique_ptr<juce::TextButton> helpButton;
    std::unique_ptr<juce::Label> descriptionLabel;
    std::unique_ptr<juce::Label> statusLabel;
    std::unique_ptr<juce::Label> deviceLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Updater)
};
} // namespace view
