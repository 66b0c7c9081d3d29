// Shows the updater's windows in each state a user meets during a run and
// takes a picture of each, title bar and frame included, from the X display.
//
//   rova_screenshots OUTPUT_FOLDER
//
// Writes one PNG per state and shots.txt, which gives for every picture where
// the window's content starts inside it (the size of the frame's left and top).

#include "messages/Messages.h"
#include "model/FirmwareClass.h"
#include "model/Model.h"
#include "support/WindowManager.h"
#include "view/MainUI.h"

#include <cstdio>
#include <functional>
#include <vector>

namespace
{
// The help text exactly as the model hands it out.
juce::String helpText()
{
    FirmwareClass firmware;
    return model::Model (nullptr, &firmware).getHelpText();
}

/** Takes whatever the window sends and does nothing with it. */
struct SilentController : public controller::ControllerIF
{
    void receiveMessage (const message::BaseMessage&) override {}
};

using MessageFactory = std::function<message::BaseMessage*()>;

struct Shot
{
    const char* name;
    std::vector<MessageFactory> messages;
};

// Each state follows on from the one before, as in a run: the messages are
// the ones the controller sends to the view at that point.
const std::vector<Shot> shots {
    { "01-start",
      { []
        { return new message::UpdateButtonDisable(); },
        []
        { return new message::ProductInfoResponse ("This software updater will update your Rova38 firmware to version 1.0.8"); } } },
    { "02-not-found",
      { []
        { return new message::DeviceNotFound(); },
        []
        { return new message::UpdateButtonDisable(); } } },
    { "03-not-in-boot-mode",
      { []
        { return new message::DeviceFound ("Rova38"); },
        []
        { return new message::UpdateButtonDisable(); } } },
    { "04-ready",
      { []
        { return new message::DeviceFound ("Rova38 Boot"); },
        []
        { return new message::UpdateButtonEnable(); } } },
    { "05-erasing",
      { []
        { return new message::TextMessage ({}); },
        []
        { return new message::UpdateButtonDisable(); },
        []
        { return new message::TextMessage ("Erasing old FW"); },
        []
        { return new message::ProgressUpdate (0.06); } } },
    { "06-updating",
      { []
        { return new message::TextMessage ("Updating to new FW"); },
        []
        { return new message::ProgressUpdate (0.55); } } },
    { "07-success",
      { []
        { return new message::ProgressUpdate (1.0); },
        []
        { return new message::TextMessage ("Firmware upgrade successful"); } } },
    { "08-failure",
      { []
        { return new message::ProgressUpdate (0.97); },
        []
        { return new message::TextMessage ("Firmware upgrade failed. Please try again by closing FW Updater and then rerun"); } } },
};

class ScreenshotTool : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "rova_screenshots"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        const auto arguments = juce::StringArray::fromTokens (commandLine, true);

        if (arguments.size() != 1)
            return fail ("usage: rova_screenshots OUTPUT_FOLDER");

        folder = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[0].unquoted());

        if (! folder.createDirectory())
            return fail ("cannot create " + folder.getFullPathName());

        setApplicationReturnValue (takeAll() ? 0 : 1);
        quit();
    }

    void shutdown() override { window.reset(); }

    void systemRequestedQuit() override { quit(); }

private:
    void fail (const juce::String& why)
    {
        std::fprintf (stderr, "%s\n", why.toRawUTF8());
        setApplicationReturnValue (2);
        quit();
    }

    bool takeAll()
    {
        window = std::make_unique<view::MainUI> (&controller);

        if (! settle ([this]
                      { return isFramed (*window); }))
        {
            std::fprintf (stderr, "the main window did not come up with a frame\n");
            return false;
        }

        for (const auto& shot : shots)
        {
            for (const auto& make : shot.messages)
                window->post (make());

            if (! take (*window, shot.name))
                return false;
        }

        window->post (new message::HelpResponse (helpText()));

        if (! settle ([]
                      { return findHelpWindow() != nullptr && isFramed (*findHelpWindow()); }))
        {
            std::fprintf (stderr, "the help window did not come up with a frame\n");
            return false;
        }

        return take (*findHelpWindow(), "09-help")
               && folder.getChildFile ("shots.txt").replaceWithText (lines, false, false, "\n");
    }

    static view::HelpWindow* findHelpWindow()
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* help = dynamic_cast<view::HelpWindow*> (desktop.getComponent (i)))
                return help;

        return nullptr;
    }

    static juce::BorderSize<int> frameOf (juce::Component& window)
    {
        // Empty until the window manager has said how big its frame is.
        if (auto* peer = window.getPeer())
            if (const auto frame = peer->getFrameSizeIfPresent())
                return *frame;

        return {};
    }

    static bool isFramed (juce::Component& window)
    {
        return window.isVisible() && frameOf (window).getTop() > 0;
    }

    /** Runs the loop until done() holds or the time is up. Without a window
        manager no frame comes and no picture is right: that ends it at once. */
    static bool settle (const std::function<bool()>& done, int milliseconds = 20000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        auto nextNudge = juce::Time::getMillisecondCounter();

        while (! done())
        {
            const auto now = juce::Time::getMillisecondCounter();

            if (now >= end)
                return false;

            // Events that Xlib has already read off the connection wait until
            // it turns readable again: setting a title brings an event back.
            if (now >= nextNudge)
            {
                nextNudge = now + 200;

                if (const auto missing = testsupport::missingWindowManager(); missing.isNotEmpty())
                {
                    std::fprintf (stderr, "%s\n", missing.toRawUTF8());
                    return false;
                }

                auto& desktop = juce::Desktop::getInstance();

                for (int i = 0; i < desktop.getNumComponents(); ++i)
                    if (auto* peer = desktop.getComponent (i)->getPeer())
                        peer->setTitle (desktop.getComponent (i)->getName());
            }

            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }

        return true;
    }

    /** Lets the loop run for a while: the progress bar glides towards a new
        value, and each picture waits for it to arrive. False when the window
        manager has gone meanwhile. */
    static bool pause (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        return settle ([end]
                       { return juce::Time::getMillisecondCounter() >= end; },
                       milliseconds + 1000);
    }

    bool take (juce::Component& window, const juce::String& name)
    {
        if (! pause (1500))
            return false;

        window.toFront (false);

        if (! pause (200))
            return false;

        const auto frame = frameOf (window);
        const auto content = window.getScreenBounds();
        const auto area = frame.addedTo (content);
        const auto file = folder.getChildFile (name + ".png");

        juce::ChildProcess import;
        const juce::StringArray command { "import",
                                          "-window",
                                          "root",
                                          "-crop",
                                          juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+"
                                              + juce::String (area.getX()) + "+" + juce::String (area.getY()),
                                          "+repage",
                                          file.getFullPathName() };

        if (! import.start (command) || ! import.waitForProcessToFinish (30000) || import.getExitCode() != 0
            || ! file.existsAsFile())
        {
            std::fprintf (stderr, "could not take %s\n", file.getFullPathName().toRawUTF8());
            return false;
        }

        lines << name << ".png " << frame.getLeft() << " " << frame.getTop() << " " << content.getWidth() << " "
              << content.getHeight() << "\n";
        std::printf ("%s\n", file.getFullPathName().toRawUTF8());
        return true;
    }

    SilentController controller;
    std::unique_ptr<view::MainUI> window;
    juce::File folder;
    juce::String lines;
};
} // namespace

START_JUCE_APPLICATION (ScreenshotTool)
