#include "view/MainUI.h"

#include "messages/Messages.h"
#include "view/UpdaterLayout.h"
#include "view/WindowIcon.h"

namespace view
{
MainUI::MainUI (controller::ControllerIF* controllerToUse)
    : ViewInterface (controllerToUse)
    , juce::DocumentWindow ("Firmware Updater", juce::Colour (0xFF0E222C), juce::DocumentWindow::closeButton, true)
{
    // The panel installs the look and feel; this window is already on the
    // desktop and switches to it.
    updater = std::make_unique<Updater> (controllerToUse);

    setResizable (true, false);
    setContentNonOwned (updater.get(), false);

    // The first paint loads the fonts' glyphs into the renderer's caches.
    // Done once off the screen here, it is over before the window is shown, so
    // the desktop never waits on a window that is still painting for the
    // first time (a slow machine or an emulated one takes seconds for it).
    updater->setSize (UpdaterLayout::contentWidth, UpdaterLayout::contentHeight);
    updater->createComponentSnapshot (updater->getLocalBounds());

    setVisible (true);
    centreWithSize (UpdaterLayout::contentWidth, UpdaterLayout::contentHeight);
    // Equal limits: the border is there, but the size cannot change.
    setResizeLimits (UpdaterLayout::contentWidth, UpdaterLayout::contentHeight, UpdaterLayout::contentWidth, UpdaterLayout::contentHeight);
    setUsingNativeTitleBar (true);

#if JUCE_LINUX || JUCE_BSD
    // Windows and macOS take the icon from the executable or the bundle; an X
    // window manager only has what the window itself tells it. Set on the peer
    // that the native title bar has just made.
    if (auto* peer = getPeer())
        peer->setIcon (WindowIcon::create (64));
#endif

    fixedContentSize = std::make_unique<FixedContentSize> (*this, UpdaterLayout::contentWidth, UpdaterLayout::contentHeight);
}

MainUI::~MainUI() = default;

void MainUI::receiveMessage (const message::BaseMessage& received)
{
    if (received.type == static_cast<int> (message::MessageType::HelpResponse))
    {
        // The old window goes only once the new one has installed its look
        // and feel, so the default look and feel is never a deleted one.
        auto previous = std::exchange (helpWindow,
                                       std::make_unique<HelpWindow> (static_cast<const message::HelpResponse&> (received).text));
        previous.reset();
        return;
    }

    updater->forward (received);
}

void MainUI::setCloseConfirmation (std::function<bool()> isCloseToBeConfirmed)
{
    closeToBeConfirmed = std::move (isCloseToBeConfirmed);
}

void MainUI::closeButtonPressed()
{
    if (closeToBeConfirmed == nullptr || ! closeToBeConfirmed())
    {
        postCloseRequest();
        return;
    }

    if (closeQuestion != nullptr)
    {
        closeQuestion->toFront (true);
        return;
    }

    // A pedal whose transfer stops half way boots into nothing until it is
    // updated again. Asked without a modal loop: the run goes on meanwhile.
    closeQuestion = std::make_unique<juce::AlertWindow> ("Update in progress",
                                                         "If you close now, the pedal is left without working firmware "
                                                         "until you update it again.",
                                                         juce::MessageBoxIconType::WarningIcon,
                                                         this);
    closeQuestion->setLookAndFeel (&updater->getLookAndFeel());
    closeQuestion->addButton ("Keep updating",
                              keepUpdating,
                              juce::KeyPress (juce::KeyPress::returnKey),
                              juce::KeyPress (juce::KeyPress::escapeKey));
    closeQuestion->addButton ("Stop and close", stopAndClose);
    closeQuestion->enterModalState (true, juce::ModalCallbackFunction::forComponent (closeQuestionAnswered, this), false);
    closeQuestionFocus = std::make_unique<FocusFollower> (*closeQuestion);
}

void MainUI::closeQuestionAnswered (int result, MainUI* window)
{
    if (window == nullptr)
        return;

    window->closeQuestionFocus.reset();
    window->closeQuestion.reset();

    if (result == stopAndClose)
        window->postCloseRequest();
}

void MainUI::postCloseRequest()
{
    if (controller != nullptr)
        controller->post (new message::CloseRequest());
}
} // namespace view
