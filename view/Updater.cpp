#include "view/Updater.h"

#include "messages/Messages.h"
#include "view/UpdaterLayout.h"

namespace view
{
namespace
{
    const char* const notInBootModeText = "Status: Device is not in boot mode";
} // namespace

Updater::Updater (controller::ControllerIF* controllerToUse)
    : ViewInterface (controllerToUse)
{
    // Installed before the first child exists, so that every child, and the
    // main window that is already on the desktop, picks it up.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    updateButton = std::make_unique<juce::TextButton> ("update", "click here to update the product");
    addAndMakeVisible (*updateButton);
    updateButton->addListener (this);
    // It sits flush against the right end of the progress bar.
    updateButton->setConnectedEdges (juce::Button::ConnectedOnLeft);

    descriptionLabel = std::make_unique<juce::Label> (juce::String(), "This software updater will update your Firmware");
    addAndMakeVisible (*descriptionLabel);

    progress = 0.0;
    progressBar = std::make_unique<QuietProgressBar> (progress);
    addAndMakeVisible (*progressBar);

    // Attached, not added: the label puts itself into the bar's parent and
    // keeps above the bar as it moves.
    progressLabel = std::make_unique<juce::Label> (juce::String(), "Update progress:");
    progressLabel->attachToComponent (progressBar.get(), false);

    helpButton = std::make_unique<juce::TextButton> ("Help", "click here to get help");
    addAndMakeVisible (*helpButton);
    helpButton->addListener (this);

    deviceLabel = std::make_unique<juce::Label>();
    addAndMakeVisible (*deviceLabel);
    deviceLabel->setText ("Device: ", juce::dontSendNotification);

    statusLabel = std::make_unique<juce::Label>();
    addAndMakeVisible (*statusLabel);
}

Updater::~Updater() = default;

void Updater::resized()
{
    const UpdaterLayout layout (getWidth());

    descriptionLabel->setBounds (layout.description);
    helpButton->setBounds (layout.helpButton);
    deviceLabel->setBounds (layout.device);
    statusLabel->setBounds (layout.status);
    updateButton->setBounds (layout.updateButton);
    progressBar->setBounds (layout.progressBar);
}

void Updater::buttonClicked (juce::Button* button)
{
    if (controller == nullptr)
        return;

    if (button == updateButton.get())
    {
        // The bar starts from zero at once; the controller disables the button
        // itself once the run is under way.
        progress = 0.0;
        progressBar->progressChanged();
        controller->post (new message::UpdateRequest());
    }
    else if (button == helpButton.get())
    {
        controller->post (new message::HelpRequest());
    }
}

void Updater::receiveMessage (const message::BaseMessage& received)
{
    using message::MessageType;

    switch (static_cast<MessageType> (received.type))
    {
        case MessageType::ProductInfoResponse:
            descriptionLabel->setText (static_cast<const message::ProductInfoResponse&> (received).text,
                                       juce::dontSendNotification);
            break;

        case MessageType::UpdateButtonEnable:
            updateButton->setEnabled (true);
            break;

        case MessageType::UpdateButtonDisable:
            updateButton->setEnabled (false);
            break;

        case MessageType::TextMessage:
            statusLabel->setText ("Status: " + static_cast<const message::TextMessage&> (received).text,
                                  juce::dontSendNotification);
            break;

        case MessageType::ProgressUpdate:
            // One repaint per step of the bar, not one more per message, which
            // would only draw the value it showed before.
            progress = static_cast<const message::ProgressUpdate&> (received).progress;
            progressBar->progressChanged();
            break;

        case MessageType::DeviceNotFound:
            deviceLabel->setText ("Device: Not found", juce::dontSendNotification);
            break;

        case MessageType::DeviceFound:
        {
            const auto& name = static_cast<const message::DeviceFound&> (received).deviceName;
            deviceLabel->setText ("Device: " + name, juce::dontSendNotification);

            // A pedal plugged in again in its boot loader clears the warning
            // about the one before; any other status stays.
            if (! name.containsIgnoreCase ("boot"))
                statusLabel->setText (notInBootModeText, juce::dontSendNotification);
            else if (statusLabel->getText() == notInBootModeText)
                statusLabel->setText ({}, juce::dontSendNotification);

            break;
        }

        case MessageType::HelpRequest:
        case MessageType::HelpResponse:
        case MessageType::CloseRequest:
        case MessageType::UpdateRequest:
        case MessageType::ProductInfoRequest:
        case MessageType::NextPackageRequest:
        case MessageType::NextPackageResponse:
        case MessageType::MidiIdRequest:
        case MessageType::MidiIdResponse:
        case MessageType::SVNUpdate:
        case MessageType::SVNNumberRequest:
        case MessageType::UpdateStatus:
        case MessageType::OpenMidiDevice:
        default:
            break;
    }

#if JUCE_WINDOWS
    // JUCE's Windows windows paint what changed only at the display's next
    // vertical blank, and a display that never reports one (seen under Wine
    // on a virtual X display) would leave the window as it was first drawn
    // for the whole run: what this message changed is painted now.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
#endif
}
} // namespace view
