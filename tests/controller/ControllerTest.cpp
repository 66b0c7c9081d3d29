#include "controller/Controller.h"
#include "messages/Messages.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using message::BaseMessage;

// One delivery, to the controller or to one of the fake endpoints around it.
// Holding a reference keeps every delivered message alive until the test
// ends, so no later message can take its address and pass for it.
struct Delivery
{
    // The receiver: "controller", "view", "model" or "downloader". seenOutside() filters on this
    // text, so the controller's name must stay as it is.
    std::string endpoint;
    // Counted reference to the message itself. Its address is what describe() compares to tell a
    // forwarded message from a newly made one.
    juce::Message::Ptr object;
    // Copied out of the message so that a delivery can be named without casting the object again.
    int type;
    // The message's contents as text, with a leading blank of its own, or empty for a type that
    // carries nothing worth comparing.
    std::string payload;
};

using DeliveryLog = std::vector<Delivery>;

// Turns a type number into the word used in expected log lines, so a failing comparison can be
// read without looking numbers up.
std::string typeName (int type)
{
    // Indexed by type number, so the order matters and gaps must be kept: 8, 9 and 18 hold
    // nullptr. Dropping one would shift every later name, for example type 10 would no longer read
    // "TextMessage".
    static const char* const names[] = { "HelpRequest", "HelpResponse", "CloseRequest", "UpdateRequest", "ProductInfoRequest", "ProductInfoResponse", "UpdateButtonEnable", "UpdateButtonDisable", nullptr, nullptr, "TextMessage", "NextPackageRequest", "NextPackageResponse", "ProgressUpdate", "MidiIdRequest", "MidiIdResponse", "SVNUpdate", "SVNNumberRequest", nullptr, "DeviceNotFound", "DeviceFound", "UpdateStatus", "OpenMidiDevice" };

    // The range is tested before the array is read, because the ignored-message cases pass 99 and
    // -1 on purpose.
    if (type >= 0 && type < (int) std::size (names) && names[type] != nullptr)
        return names[type];

    // Numbers without a name still give distinct text: 8 becomes "Type8" and -1 becomes "Type-1".
    return "Type" + std::to_string (type);
}

// The quotes make an empty text visible: it shows as '' and can't be mistaken for a message
// without any payload.
std::string quoted (const juce::String& text) { return " '" + text.toStdString() + "'"; }

// Renders the fields of a message for comparison. The casts are unchecked and rely on the type
// number matching the real class, so a new message type with fields needs a case here or its
// contents go uncompared.
std::string payloadOf (const BaseMessage& m)
{
    using Type = message::MessageType;
    std::ostringstream out;
    // Seventeen significant digits are enough to tell any two different doubles apart. Values with
    // a short exact form stay short: 0.25 prints as 0.25 and 1.0 as 1, which is why expected lines
    // say "ProgressUpdate 1".
    out.precision (17);

    switch (static_cast<Type> (m.type))
    {
        case Type::HelpResponse:
            return quoted (static_cast<const message::HelpResponse&> (m).text);
        case Type::ProductInfoResponse:
            return quoted (static_cast<const message::ProductInfoResponse&> (m).text);
        case Type::TextMessage:
            return quoted (static_cast<const message::TextMessage&> (m).text);
        case Type::DeviceFound:
            return quoted (static_cast<const message::DeviceFound&> (m).deviceName);
        case Type::ProgressUpdate:
            out << ' ' << static_cast<const message::ProgressUpdate&> (m).progress;
            return out.str();
        case Type::UpdateStatus:
            return " " + std::to_string (static_cast<const message::UpdateStatus&> (m).status);
        case Type::MidiIdResponse:
            return " " + std::to_string (static_cast<const message::MidiIdResponse&> (m).midiId);
        case Type::SVNUpdate:
        {
            const auto& svn = static_cast<const message::SVNUpdate&> (m);
            // Source first, then the revision in quotes, as the revision is text and not a number.
            return " " + std::to_string (svn.source) + quoted (svn.svnNumber);
        }
        case Type::NextPackageResponse:
        {
            const auto& response = static_cast<const message::NextPackageResponse&> (m);
            // Index, count and then the bytes in decimal, for example " 3/10 bytes 240 0 107 46
            // 247". An empty package ends after the word "bytes".
            out << ' ' << response.packageIndex << '/' << response.packageCount << " bytes";
            // The bytes go through int when printed; streamed as they are, 8-bit values would come
            // out as characters.
            for (auto byte : response.package)
                out << ' ' << (int) byte;
            return out.str();
        }
        default:
            // Plain requests end here, and so do bare BaseMessage objects with unused type
            // numbers, which must not be cast to any derived class.
            return {};
    }
}

// Takes the snapshot of one delivery. The payload is rendered now, at the moment of delivery, so
// the log shows what the receiver was given then.
Delivery record (const std::string& endpoint, const BaseMessage& m)
{
    // Messages are created non-const and owned through their reference count.
    return { endpoint, const_cast<BaseMessage*> (&m), m.type, payloadOf (m) };
}

// Stands in for a view, model or downloader, depending on the interface it is built from. It gives
// no answers, so a run moves on only through what the test posts and what the controller sends
// itself.
template <typename Interface>
class FakeEndpoint : public Interface
{
public:
    // The log is kept by reference and must outlive the endpoint. Sharing one log among the
    // endpoints is what makes the order between them visible.
    FakeEndpoint (controller::ControllerIF* controllerToUse, std::string nameToUse, DeliveryLog& logToUse)
        : Interface (controllerToUse)
        , name (std::move (nameToUse))
        , log (logToUse)
    {
    }

    void receiveMessage (const BaseMessage& m) override { log.push_back (record (name, m)); }

private:
    const std::string name;
    DeliveryLog& log;
};

// The real controller, with its own deliveries written down as well, so the
// order of what it sends itself and what the endpoints see can be checked.
class RecordingController : public controller::Controller
{
public:
    // Like the endpoints it borrows the log, which therefore has to be created before the
    // controller.
    explicit RecordingController (DeliveryLog& logToUse)
        : log (logToUse) {}

    void receiveMessage (const BaseMessage& m) override
    {
        // Written down before the real handling, so the incoming message stands in the log ahead
        // of whatever the controller sends because of it.
        log.push_back (record ("controller", m));
        Controller::receiveMessage (m);
    }

private:
    DeliveryLog& log;
};

// Mode numbers as passed to Controller::start(). In this mode a run starts by itself once a boot
// loader is found and asks to quit when it has an outcome.
constexpr int autoUpdate = 0;
// In this mode the user starts and closes; the controller neither quits by itself nor writes a
// record.
constexpr int interactive = 1;

// Spelled out as std::string so that it can be joined into expected log lines. The wording has to
// match the controller's text to the letter.
const std::string successText = "Firmware upgrade successful";
const std::string failureText = "Firmware upgrade failed. Please try again by closing FW Updater and then rerun";

class ControllerFixture : public ::testing::Test
{
protected:
    ControllerFixture()
    {
        controller.setModel (&model);
        controller.setView (&view);
        controller.setDownloader (&downloader);
        controller.setQuitHandler ([this]
                                   { ++quitCalls; });
        controller.setRecordSink ([this] (const juce::String& line)
                                  { lines.push_back (line.toStdString()); });
        controller.setClock ([this]
                             { return nowMs.load(); });
    }

    // Delivers until a round of the loop brings nothing new: every delivery is
    // logged, the controller's own included.
    void settle()
    {
        // The bound turns an endless exchange of messages into a test failure instead of a hang.
        // In the normal case the last round is a quiet one that only confirms nothing more
        // arrived.
        for (int round = 0; round < 50; ++round)
        {
            const auto before = log.size();
            testsupport::pumpPending();
            // Progress is judged by the size of the log alone. That works because the controller
            // and the three fakes all write down what they receive.
            if (log.size() == before)
                return;
        }
        ADD_FAILURE() << "messages kept coming";
    }

    // Brings the controller into a mode and then forgets the start-up traffic, so expected lists
    // begin with the test's own message.
    void startIn (int mode)
    {
        controller.start (mode);
        // Has to come before the clearing. Otherwise start-up messages still in the queue would be
        // delivered later and turn up in the test's results.
        settle();
        log.clear();
    }

    // The test keeps its own reference, so "same object" below compares
    // against a message that is still alive.
    void post (BaseMessage* m)
    {
        // The reference is taken before the message is posted. With the count already at one, the
        // message survives its delivery whatever the controller does with its own reference.
        inputs.emplace_back (m);
        controller.post (m);
    }

    // Posts one message and waits until everything that follows from it has been delivered too.
    // Tests that need several messages waiting in the queue together call post() several times and
    // settle() once.
    void deliver (BaseMessage* m)
    {
        post (m);
        settle();
    }

    // "endpoint: same|new Type payload"; same means the object the test posted.
    std::string describe (const Delivery& d) const
    {
        // Compares addresses, not contents. A message the controller creates counts as new even if
        // it equals the posted one, and it still counts as new when it is delivered a second time.
        bool same = false;
        for (const auto& input : inputs)
            same = same || input == d.object;

        // Gives lines such as "view: same HelpResponse 'Hold the footswitch'". The payload brings
        // its own leading blank, so none is added here.
        return d.endpoint + (same ? ": same " : ": new ") + typeName (d.type) + d.payload;
    }

    // The whole log as text in order of delivery, the controller's own messages included. Use it
    // where the order between a CloseRequest and the other messages matters.
    std::vector<std::string> seen() const
    {
        std::vector<std::string> result;
        for (const auto& d : log)
            result.push_back (describe (d));
        return result;
    }

    // The same list without what the controller received itself. This leaves out the echo of the
    // test's inputs and also a CloseRequest the controller sends itself, so quits must be checked
    // separately.
    std::vector<std::string> seenOutside() const
    {
        std::vector<std::string> result;
        for (const auto& d : log)
            if (d.endpoint != "controller")
                result.push_back (describe (d));
        return result;
    }

    /** The record's result lines so far. */
    std::vector<std::string> resultLines() const
    {
        std::vector<std::string> result;
        // Searched for anywhere in the line, because the time stands in front of it, as in "0.000
        // s: result: failure: no pedal".
        for (const auto& line : lines)
            if (line.find ("result: ") != std::string::npos)
                result.push_back (line);
        return result;
    }

    DeliveryLog log;
    std::vector<juce::Message::Ptr> inputs;
    std::vector<std::string> lines;
    std::atomic<double> nowMs { 0.0 };
    // Declared before the fakes because they are given its address.
    RecordingController controller { log };
    FakeEndpoint<view::ViewInterface> view { &controller, "view", log };
    FakeEndpoint<model::ModelInterface> model { &controller, "model", log };
    FakeEndpoint<downloader::DownloaderInterface> downloader { &controller, "downloader", log };
    // Expected to be 0 or 1 throughout; a higher count would mean that one run asked to quit
    // twice.
    int quitCalls = 0;
};

//==============================================================================
using ControllerStart = ControllerFixture;

// Both modes must begin with the same five deliveries. The MIDI search request takes a detour
// through the controller's own queue, so it shows up twice and after the requests sent directly.
TEST_F (ControllerStart, PostsStartUpMessagesInOrderAndPassesMidiIdRequestToModel)
{
    // Both passes use the same controller, so this also shows that start() can be called again.
    for (const int mode : { interactive, autoUpdate })
    {
        SCOPED_TRACE (mode);
        // Drops the five deliveries of the first pass, so that the second is compared on its own.
        log.clear();
        controller.start (mode);
        settle();

        EXPECT_EQ (seen(),
                   (std::vector<std::string> { "view: new UpdateButtonDisable",
                                               "model: new ProductInfoRequest",
                                               "model: new SVNNumberRequest",
                                               "controller: new MidiIdRequest",
                                               "model: new MidiIdRequest" }));
        // An assertion that stops the test, since the next check reads elements 3 and 4 of the
        // log.
        ASSERT_EQ (log.size(), 5u);
        // The text comparison calls both entries "new", as the test posted neither. Only the
        // pointers show that the model got the very object the controller received.
        EXPECT_EQ (log[4].object.get(), log[3].object.get()) << "the request is passed on, not copied";
        EXPECT_EQ (quitCalls, 0);
    }
}

//==============================================================================
struct RoutingCase
{
    // Also becomes part of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    // A factory and not a finished message: the table is built before any test runs, and each test
    // needs an object of its own to hand over.
    std::function<BaseMessage*()> make;
    // The complete log for this message. A delivery that is not listed fails the case just as a
    // missing one does.
    std::vector<std::string> expected;
};

// Found by GoogleTest through the argument's namespace. Without it a failing case would be
// described by the raw bytes of the struct.
void PrintTo (const RoutingCase& c, std::ostream* os) { *os << c.name; }

class ControllerRouting : public ControllerFixture
    , public ::testing::WithParamInterface<RoutingCase>
{
};

// The controller is not started here, so routing is checked without any run. The quit count and
// the exit status show that a routed message decides nothing by itself.
TEST_P (ControllerRouting, RoutesToTheRightEndpoints)
{
    deliver (GetParam().make());

    EXPECT_EQ (seen(), GetParam().expected);
    EXPECT_EQ (quitCalls, 0);
    EXPECT_EQ (controller.getExitStatus(), 0);
}

// Five different bytes, so a package that was cut short or reordered would show in the payload. It
// prints as 240 0 107 46 247.
const juce::Array<juce::uint8> somePackage { 0xf0, 0x00, 0x6b, 0x2e, 0xf7 };

// "same" marks a message that is passed on, "new" one the controller makes itself. UpdateRequest
// is the row that isn't forwarded: downloader and model each get a new one, and the view's text is
// emptied. NextPackageResponse is forwarded and also disables the button. The MIDI id 0x1234
// appears as 4660 because payloads are printed in decimal.
INSTANTIATE_TEST_SUITE_P (
    Table,
    ControllerRouting,
    ::testing::Values (
        RoutingCase { "HelpRequest",
                      []
                      { return new message::HelpRequest(); },
                      { "controller: same HelpRequest", "model: same HelpRequest" } },
        RoutingCase { "HelpResponse",
                      []
                      { return new message::HelpResponse ("Hold the footswitch"); },
                      { "controller: same HelpResponse 'Hold the footswitch'",
                        "view: same HelpResponse 'Hold the footswitch'" } },
        RoutingCase { "UpdateRequest",
                      []
                      { return new message::UpdateRequest(); },
                      { "controller: same UpdateRequest",
                        "downloader: new UpdateRequest",
                        "model: new UpdateRequest",
                        "view: new TextMessage ''" } },
        RoutingCase { "ProductInfoResponse",
                      []
                      { return new message::ProductInfoResponse ("Rova38 FW 2.1"); },
                      { "controller: same ProductInfoResponse 'Rova38 FW 2.1'",
                        "view: same ProductInfoResponse 'Rova38 FW 2.1'" } },
        RoutingCase { "TextMessage",
                      []
                      { return new message::TextMessage ("hello"); },
                      { "controller: same TextMessage 'hello'", "view: same TextMessage 'hello'" } },
        RoutingCase { "NextPackageRequest",
                      []
                      { return new message::NextPackageRequest(); },
                      { "controller: same NextPackageRequest", "model: same NextPackageRequest" } },
        RoutingCase { "NextPackageResponse",
                      []
                      { return new message::NextPackageResponse (3, 10, somePackage); },
                      { "controller: same NextPackageResponse 3/10 bytes 240 0 107 46 247",
                        "downloader: same NextPackageResponse 3/10 bytes 240 0 107 46 247",
                        "view: new UpdateButtonDisable" } },
        RoutingCase { "ProgressUpdate",
                      []
                      { return new message::ProgressUpdate (0.25); },
                      { "controller: same ProgressUpdate 0.25", "view: same ProgressUpdate 0.25" } },
        RoutingCase { "MidiIdRequest",
                      []
                      { return new message::MidiIdRequest(); },
                      { "controller: same MidiIdRequest", "model: same MidiIdRequest" } },
        RoutingCase { "MidiIdResponse",
                      []
                      { return new message::MidiIdResponse (0x1234); },
                      { "controller: same MidiIdResponse 4660", "downloader: same MidiIdResponse 4660" } }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
struct IgnoredCase
{
    const char* name;
    std::function<BaseMessage*()> make;
};

void PrintTo (const IgnoredCase& c, std::ostream* os) { *os << c.name; }

// Cases in which the controller should receive a message and do nothing: no delivery, no quit, no
// change of state.
class ControllerIgnored : public ControllerFixture
    , public ::testing::WithParamInterface<IgnoredCase>
{
};

// Checks silence first, then probes the hidden state: a DeviceNotFound afterwards must still end
// the run exactly as it would have without the ignored message.
TEST_P (ControllerIgnored, ChangesNothing)
{
    // Auto-update mode, where a wrongly handled message shows most: a stray
    // status ends the run, a stray DeviceFound keeps DeviceNotFound from doing so.
    startIn (autoUpdate);
    auto* const m = GetParam().make();
    const auto type = m->type;
    deliver (m);

    // The single entry is the controller's own receipt of the message; nothing may follow it.
    EXPECT_EQ (seen(), (std::vector<std::string> { "controller: same " + typeName (type) }));
    EXPECT_EQ (quitCalls, 0);
    EXPECT_EQ (controller.getExitStatus(), -1) << "no revision verified yet";

    // Separates the probe from the ignored message. The quit counter is not reset, so a count of 1
    // at the end also shows that the quit came from the probe.
    log.clear();
    deliver (new message::DeviceNotFound());
    EXPECT_EQ (controller.getExitStatus(), -1) << "no pedal was ever found";
    EXPECT_EQ (quitCalls, 1);
}

// The number in each name is the type number. Some are real messages the controller only sends and
// does not act on, some are numbers without a message type, and 99 and -1 lie outside the range of
// known types altogether.
INSTANTIATE_TEST_SUITE_P (
    Table,
    ControllerIgnored,
    ::testing::Values (IgnoredCase { "ProductInfoRequest4", []
                                     { return new message::ProductInfoRequest(); } },
                       IgnoredCase { "UpdateButtonEnable6", []
                                     { return new message::UpdateButtonEnable(); } },
                       IgnoredCase { "UpdateButtonDisable7", []
                                     { return new message::UpdateButtonDisable(); } },
                       IgnoredCase { "Unused8", []
                                     { return new BaseMessage (8); } },
                       IgnoredCase { "Unused9", []
                                     { return new BaseMessage (9); } },
                       IgnoredCase { "SVNNumberRequest17", []
                                     { return new message::SVNNumberRequest(); } },
                       IgnoredCase { "Unused18", []
                                     { return new BaseMessage (18); } },
                       IgnoredCase { "OpenMidiDevice22", []
                                     { return new message::OpenMidiDevice (0x1234); } },
                       IgnoredCase { "Above99", []
                                     { return new BaseMessage (99); } },
                       IgnoredCase { "BelowMinus1", []
                                     { return new BaseMessage (-1); } }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
struct StatusCase
{
    const char* name;
    int mode;
    int status;
    std::string text; // empty: no text at all
    int exitStatus;
    bool quits;
};

void PrintTo (const StatusCase& c, std::ostream* os) { *os << c.name; }

class ControllerStatus : public ControllerFixture
    , public ::testing::WithParamInterface<StatusCase>
{
};

// Builds the expected log from the case: the input, then the text if there is one, then the
// CloseRequest. The order is part of the check, since the user should be shown the outcome before
// the quit.
TEST_P (ControllerStatus, ShowsTextSetsExitStatusAndEndsOnlyAutoRuns)
{
    const auto& c = GetParam();
    startIn (c.mode);
    deliver (new message::UpdateStatus (c.status));

    std::vector<std::string> expected { "controller: same UpdateStatus " + std::to_string (c.status) };
    // An empty text means that no TextMessage is sent at all, which is different from a
    // TextMessage that empties the display.
    if (! c.text.empty())
        expected.push_back ("view: new TextMessage '" + c.text + "'");
    if (c.quits)
        expected.push_back ("controller: new CloseRequest");

    EXPECT_EQ (seen(), expected);
    EXPECT_EQ (controller.getExitStatus(), c.exitStatus);
    EXPECT_EQ (quitCalls, c.quits ? 1 : 0);
}

// The two modes start from opposite exit statuses. An interactive run reads 0 until a failure
// makes it -1; an automatic run reads -1 until a success makes it 0. So erasing gives 0 in one
// mode and -1 in the other. Unknown numbers such as 6, -1 and 99 change nothing and show nothing.
INSTANTIATE_TEST_SUITE_P (
    Table,
    ControllerStatus,
    ::testing::Values (StatusCase { "InteractiveSuccess", interactive, 0, successText, 0, false },
                       StatusCase { "InteractiveFailure", interactive, 1, failureText, -1, false },
                       StatusCase { "InteractiveErasing", interactive, 2, "Erasing old FW", 0, false },
                       StatusCase { "InteractiveUpdating", interactive, 3, "Updating to new FW", 0, false },
                       StatusCase { "InteractiveRestartingShowsNoText", interactive, 4, "", 0, false },
                       StatusCase { "InteractiveReconnectedShowsNoText", interactive, 5, "", 0, false },
                       StatusCase { "InteractiveUnknown6", interactive, 6, "", 0, false },
                       StatusCase { "InteractiveUnknownMinus1", interactive, -1, "", 0, false },
                       StatusCase { "AutoSuccess", autoUpdate, 0, successText, 0, true },
                       StatusCase { "AutoFailure", autoUpdate, 1, failureText, -1, true },
                       StatusCase { "AutoErasing", autoUpdate, 2, "Erasing old FW", -1, false },
                       StatusCase { "AutoUpdating", autoUpdate, 3, "Updating to new FW", -1, false },
                       StatusCase { "AutoRestartingShowsNoText", autoUpdate, 4, "", -1, false },
                       StatusCase { "AutoReconnectedShowsNoText", autoUpdate, 5, "", -1, false },
                       StatusCase { "AutoUnknown99", autoUpdate, 99, "", -1, false }),
    [] (const auto& info)
    { return std::string (info.param.name); });

// Without an automatic close, one interactive session can see several outcomes, and the exit
// status follows the latest: -1, then 0, then -1 again. A TEST_F on a parameterised fixture has no
// parameter, so GetParam() must not be called here.
TEST_F (ControllerStatus, LastOutcomeDecidesExitStatusAndInteractiveRunGoesOn)
{
    startIn (interactive);

    deliver (new message::UpdateStatus (message::UpdateStatus::failure));
    EXPECT_EQ (controller.getExitStatus(), -1);
    deliver (new message::UpdateStatus (message::UpdateStatus::success));
    EXPECT_EQ (controller.getExitStatus(), 0);
    deliver (new message::UpdateStatus (message::UpdateStatus::failure));
    EXPECT_EQ (controller.getExitStatus(), -1);

    // The comparison is complete, so an UpdateButtonEnable after a failure would show up as an
    // extra entry.
    EXPECT_EQ (seenOutside(),
               (std::vector<std::string> { "view: new TextMessage '" + failureText + "'",
                                           "view: new TextMessage '" + successText + "'",
                                           "view: new TextMessage '" + failureText + "'" }))
        << "the button must not be enabled again";
    EXPECT_EQ (quitCalls, 0);
}

//==============================================================================
struct DeviceFoundCase
{
    const char* name;
    int mode;
    juce::String deviceName;
    std::vector<std::string> expectedOutside;
    bool endsRun = false;
    int pedalsAnswering = 1;
};

void PrintTo (const DeviceFoundCase& c, std::ostream* os) { *os << c.name; }

class ControllerDeviceFound : public ControllerFixture
    , public ::testing::WithParamInterface<DeviceFoundCase>
{
};

TEST_P (ControllerDeviceFound, ShowsDeviceAndEnablesOrStarts)
{
    const auto& c = GetParam();
    startIn (c.mode);
    deliver (new message::DeviceFound (c.deviceName, c.pedalsAnswering));

    EXPECT_EQ (seenOutside(), c.expectedOutside);
    EXPECT_EQ (quitCalls, c.endsRun ? 1 : 0) << "only a pedal outside its boot loader, or a second pedal, ends an automatic run";

    deliver (new message::CloseRequest());
    EXPECT_EQ (quitCalls, 1);
    EXPECT_EQ (controller.getExitStatus(), c.mode == autoUpdate ? -1 : 0) << "closed before any outcome";
}

INSTANTIATE_TEST_SUITE_P (
    Table,
    ControllerDeviceFound,
    ::testing::Values (
        DeviceFoundCase { "InteractiveBoot",
                          interactive,
                          "Rova38 Boot",
                          { "view: new DeviceFound 'Rova38 Boot'", "view: new UpdateButtonEnable" } },
        DeviceFoundCase { "InteractiveBootInCapitals",
                          interactive,
                          "ROVA38 BOOTLOADER",
                          { "view: new DeviceFound 'ROVA38 BOOTLOADER'", "view: new UpdateButtonEnable" } },
        DeviceFoundCase { "InteractiveNoBoot",
                          interactive,
                          "Rova38",
                          { "view: new DeviceFound 'Rova38'", "view: new UpdateButtonDisable" } },
        DeviceFoundCase { "InteractiveAlmostBoot",
                          interactive,
                          "Rova38 Bot",
                          { "view: new DeviceFound 'Rova38 Bot'", "view: new UpdateButtonDisable" } },
        DeviceFoundCase { "AutoBootInCapitalsStartsUpdate",
                          autoUpdate,
                          "ROVA38 BOOT",
                          { "view: new DeviceFound 'ROVA38 BOOT'", "downloader: new UpdateRequest" } },
        DeviceFoundCase { "AutoBootLowerCaseStartsUpdate",
                          autoUpdate,
                          "rova38 boot",
                          { "view: new DeviceFound 'rova38 boot'", "downloader: new UpdateRequest" } },
        DeviceFoundCase { "AutoNoBootEndsAfterTheWarning", autoUpdate, "Rova38", { "view: new DeviceFound 'Rova38'" }, true },
        DeviceFoundCase { "AutoEmptyNameEndsAfterTheWarning", autoUpdate, "", { "view: new DeviceFound ''" }, true },
        DeviceFoundCase { "AutoTwoPedalsEndWithNothingSent", autoUpdate, "Rova38 boot", { "view: new DeviceFound 'Rova38 boot'" }, true, 2 },
        DeviceFoundCase { "InteractiveTwoPedalsOffersTheFirst",
                          interactive,
                          "Rova38 boot",
                          { "view: new DeviceFound 'Rova38 boot'", "view: new UpdateButtonEnable" },
                          false,
                          2 }),
    [] (const auto& info)
    { return std::string (info.param.name); });

// The first boot loader uses up the automatic start. Later finds only switch the button, so a
// pedal that reappears during the run doesn't cause a second UpdateRequest.
TEST_F (ControllerDeviceFound, AutoUpdateStartsOnlyOnceThenActsLikeInteractive)
{
    startIn (autoUpdate);
    deliver (new message::DeviceFound ("Rova38 BOOT"));
    log.clear();

    deliver (new message::DeviceFound ("Rova38 boot"));
    // Outside the boot loader, but no longer a reason to end: the same message as the first find
    // of an automatic run would have closed it.
    deliver (new message::DeviceFound ("Rova38"));

    EXPECT_EQ (seenOutside(),
               (std::vector<std::string> { "view: new DeviceFound 'Rova38 boot'",
                                           "view: new UpdateButtonEnable",
                                           "view: new DeviceFound 'Rova38'",
                                           "view: new UpdateButtonDisable" }));
}

TEST_F (ControllerDeviceFound, ASearchEndingDuringARunLeavesTheButtonAlone)
{
    startIn (interactive);
    deliver (new message::DeviceFound ("Rova38 boot"));
    deliver (new message::UpdateRequest());
    deliver (new message::NextPackageResponse (1, 1, {}));
    log.clear();

    deliver (new message::DeviceFound ("Rova38 boot"));

    EXPECT_EQ (seenOutside(), (std::vector<std::string> { "view: new DeviceFound 'Rova38 boot'" }));
}

//==============================================================================
struct DeviceNotFoundCase
{
    const char* name;
    int mode;
    const char* foundBefore; // nullptr: no DeviceFound first
    int exitStatus;
    bool quits;
};

void PrintTo (const DeviceNotFoundCase& c, std::ostream* os) { *os << c.name; }

class ControllerDeviceNotFound : public ControllerFixture
    , public ::testing::WithParamInterface<DeviceNotFoundCase>
{
};

// Whether a missing pedal is final depends on the past: an automatic run ends only if no pedal was
// found before.
TEST_P (ControllerDeviceNotFound, ShowsItAndEndsOnlyAutoRunWithoutPedal)
{
    const auto& c = GetParam();
    startIn (c.mode);
    if (c.foundBefore != nullptr)
        deliver (new message::DeviceFound (c.foundBefore));
    // Removes the traffic of the earlier DeviceFound, if there was one, so that both kinds of case
    // share one expected list.
    log.clear();

    deliver (new message::DeviceNotFound());

    std::vector<std::string> expected { "controller: same DeviceNotFound",
                                        "view: same DeviceNotFound",
                                        "view: new UpdateButtonDisable" };
    // The close comes after both messages to the view, so the view has been told before the quit.
    if (c.quits)
        expected.push_back ("controller: new CloseRequest");

    EXPECT_EQ (seen(), expected);
    EXPECT_EQ (controller.getExitStatus(), c.exitStatus);
    EXPECT_EQ (quitCalls, c.quits ? 1 : 0);
}

// The last two rows differ only in what was seen earlier. With a boot loader found before, the
// automatic run stays open, and its exit status is still -1 because nothing has been verified.
INSTANTIATE_TEST_SUITE_P (
    Table,
    ControllerDeviceNotFound,
    ::testing::Values (DeviceNotFoundCase { "InteractiveNoPedal", interactive, nullptr, 0, false },
                       DeviceNotFoundCase { "InteractiveAfterFound", interactive, "Rova38 Boot", 0, false },
                       DeviceNotFoundCase { "AutoNoPedalEndsWithFailure", autoUpdate, nullptr, -1, true },
                       DeviceNotFoundCase { "AutoAfterBootFound", autoUpdate, "Rova38 Boot", -1, false }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
constexpr int fromDevice = message::SVNUpdate::fromDevice;
constexpr int fromImage = message::SVNUpdate::fromImage;

// Feeds revisions to the controller in a given order. Each pair is the source and the revision as
// text.
struct SvnCase
{
    const char* name;
    std::vector<std::pair<int, const char*>> updates;
    std::vector<std::string> expectedOutside;
};

void PrintTo (const SvnCase& c, std::ostream* os) { *os << c.name; }

// The full reaction to two equal revisions: progress is set to its end, 1.0, and then the success
// text is shown.
const std::vector<std::string> verified { "view: new ProgressUpdate 1", "view: new TextMessage '" + successText + "'" };
// The full reaction to two different revisions: the device is asked once more, and no verdict is
// given yet.
const std::vector<std::string> readAgain { "downloader: new SVNNumberRequest" };
// Typed as a list of strings so that it can be compared with seenOutside() directly; the closing
// test uses it too.
const std::vector<std::string> nothing {};

class ControllerSvn : public ControllerFixture
    , public ::testing::WithParamInterface<SvnCase>
{
};

// Uses interactive mode, where a match shows its verdict but does not quit. Exit status 0 holds
// for all rows, because a mismatch alone isn't counted as a failure.
TEST_P (ControllerSvn, ComparesOnlyTwoKnownNumbers)
{
    startIn (interactive);
    for (const auto& [source, number] : GetParam().updates)
        deliver (new message::SVNUpdate (source, number));

    EXPECT_EQ (seenOutside(), GetParam().expectedOutside);
    EXPECT_EQ (controller.getExitStatus(), 0);
    EXPECT_EQ (quitCalls, 0);
}

// Either revision may come first; the comparison happens once both are known. It compares text, so
// "0268578817" differs from "268578817". An image revision of "-1" counts as unknown and is not
// compared. A source that is neither image nor device clears both stored values: after image 5,
// source 1 and device 5 there is no image to compare with, and the next image 5 completes the
// pair.
INSTANTIATE_TEST_SUITE_P (
    Table,
    ControllerSvn,
    ::testing::Values (
        SvnCase { "ImageThenEqualDevice", { { fromImage, "268578817" }, { fromDevice, "268578817" } }, verified },
        SvnCase { "DeviceBeforeImage", { { fromDevice, "268578817" }, { fromImage, "268578817" } }, verified },
        SvnCase { "Mismatch", { { fromImage, "268578817" }, { fromDevice, "268578818" } }, readAgain },
        SvnCase { "LeadingZeroIsAMismatch", { { fromImage, "0268578817" }, { fromDevice, "268578817" } }, readAgain },
        SvnCase { "MismatchThenMatch",
                  { { fromImage, "268578817" }, { fromDevice, "17" }, { fromDevice, "268578817" } },
                  { "downloader: new SVNNumberRequest",
                    "view: new ProgressUpdate 1",
                    "view: new TextMessage '" + successText + "'" } },
        SvnCase { "OnlyImage", { { fromImage, "268578817" } }, nothing },
        SvnCase { "ImageUnknownNeverCompares", { { fromImage, "-1" }, { fromDevice, "268578817" } }, nothing },
        SvnCase { "OtherSourceForgetsImage",
                  { { fromImage, "268578817" }, { 7, "268578817" }, { fromDevice, "268578817" } },
                  nothing },
        SvnCase { "OtherSourceForgetsDevice",
                  { { fromDevice, "268578817" }, { 0, "268578817" }, { fromImage, "268578817" } },
                  nothing },
        SvnCase { "OtherSourceThenBothAgain",
                  { { fromImage, "5" }, { 1, "5" }, { fromDevice, "5" }, { fromImage, "5" } },
                  verified }),
    [] (const auto& info)
    { return std::string (info.param.name); });

// Follows an automatic run from search to close. The success is not reported by a status message
// here; it comes from comparing the two revisions.
TEST_F (ControllerSvn, AutoUpdateRunEndsAfterVerificationWithExitZero)
{
    startIn (autoUpdate);
    deliver (new message::SVNUpdate (fromImage, "268578817"));
    deliver (new message::DeviceFound ("Rova38 Boot"));
    deliver (new message::UpdateStatus (message::UpdateStatus::erasing));
    deliver (new message::UpdateStatus (message::UpdateStatus::updating));
    // Checked before the device's revision arrives: finishing the transfer is not enough to end
    // the run.
    EXPECT_EQ (quitCalls, 0);

    deliver (new message::SVNUpdate (fromDevice, "268578817"));

    EXPECT_EQ (seenOutside(),
               (std::vector<std::string> { "view: new DeviceFound 'Rova38 Boot'",
                                           "downloader: new UpdateRequest",
                                           "view: new TextMessage 'Erasing old FW'",
                                           "view: new TextMessage 'Updating to new FW'",
                                           "view: new ProgressUpdate 1",
                                           "view: new TextMessage '" + successText + "'" }));
    // Guards the call to back() below, which is undefined on an empty log.
    ASSERT_FALSE (log.empty());
    // The close must be the very last delivery. If it came earlier, the view would miss the
    // success text.
    EXPECT_EQ (describe (log.back()), "controller: new CloseRequest");
    EXPECT_EQ (quitCalls, 1);
    EXPECT_EQ (controller.getExitStatus(), 0);
}

//==============================================================================
using ControllerClose = ControllerFixture;

// Closing has to win over everything that is still waiting. The list covers every kind of message
// the controller would otherwise route or act on.
TEST_F (ControllerClose, QuitsAndDropsEverythingQueuedBehind)
{
    startIn (autoUpdate);

    // As when the user closes the window while the worker is still reporting:
    // all of these are already queued when the CloseRequest is handled.
    const std::vector<std::function<BaseMessage*()>> late {
        []
        { return new message::HelpRequest(); },
        []
        { return new message::HelpResponse ("help"); },
        []
        { return new message::CloseRequest(); },
        []
        { return new message::UpdateRequest(); },
        []
        { return new message::ProductInfoResponse ("info"); },
        []
        { return new message::TextMessage ("text"); },
        []
        { return new message::NextPackageRequest(); },
        []
        { return new message::NextPackageResponse (0, 1, somePackage); },
        []
        { return new message::ProgressUpdate (0.5); },
        []
        { return new message::MidiIdRequest(); },
        []
        { return new message::MidiIdResponse (1); },
        []
        { return new message::SVNUpdate (fromImage, "5"); },
        []
        { return new message::SVNUpdate (fromDevice, "5"); },
        []
        { return new message::DeviceNotFound(); },
        []
        { return new message::DeviceFound ("Rova38 Boot"); },
        []
        { return new message::UpdateStatus (message::UpdateStatus::failure); },
    };

    // Only posted, not delivered, so that the whole list is already in the queue when the close is
    // handled. With deliver() the case would test messages sent after the close instead.
    post (new message::CloseRequest());
    for (const auto& make : late)
        post (make());
    settle();

    // The list contains a second CloseRequest, which must not quit again.
    EXPECT_EQ (quitCalls, 1);
    EXPECT_EQ (seenOutside(), nothing);
    // One close plus the 16 late messages makes 17. All of them still arrive at the controller,
    // and none makes it post anything further to itself.
    EXPECT_EQ (log.size(), late.size() + 1) << "only the controller's own deliveries";
    // The late messages include two equal revisions and a failure, so a status changed after the
    // close would show here or as a text in the view.
    EXPECT_EQ (controller.getExitStatus(), -1) << "closed before a verified revision";

    // Even a new start() reaches no endpoint any more: closing is final for this controller.
    controller.start (interactive);
    settle();
    EXPECT_EQ (seenOutside(), nothing) << "start posts to detached endpoints";
}

//==============================================================================
// How a run ends, as the controller sees it, and the exit code it leaves.
struct EndingCase
{
    const char* name;
    int mode;
    // Delivered one by one, with the loop settled in between, so each event meets the state the
    // one before it left.
    std::vector<std::function<BaseMessage*()>> events;
    int exitStatus;
    // The expected answer of isCloseToBeConfirmed() after the last event, that is, whether closing
    // now would first need the user's consent.
    bool asksBeforeClosingAtTheEnd;
};

void PrintTo (const EndingCase& c, std::ostream* os) { *os << c.name; }

// These small factories have plain function names so that the tables can list them like steps of a
// run. Each call makes a new message, because a message is handed over when it is posted.
BaseMessage* erasing() { return new message::UpdateStatus (message::UpdateStatus::erasing); }
BaseMessage* updating() { return new message::UpdateStatus (message::UpdateStatus::updating); }
BaseMessage* succeeded() { return new message::UpdateStatus (message::UpdateStatus::success); }
// Carries no explicit reason; the record then has to work one out from the step the run had
// reached.
BaseMessage* failed() { return new message::UpdateStatus (message::UpdateStatus::failure); }
BaseMessage* closeRequest() { return new message::CloseRequest(); }
// Index equal to the count, and no bytes: the end of the image. The controller takes this as the
// moment the run begins.
BaseMessage* lastPackageResponse() { return new message::NextPackageResponse (540, 540, {}); }
// Index 3 of 540, so the image is still being collected and closing has no consequences yet.
BaseMessage* somePackageResponse() { return new message::NextPackageResponse (3, 540, somePackage); }
// A name without "boot" in it, which ends an automatic run.
BaseMessage* notInBoot() { return new message::DeviceFound ("Rova38"); }

class ControllerEnding : public ControllerFixture
    , public ::testing::WithParamInterface<EndingCase>
{
};

// Replays a sequence and looks only at what is left at the end. Deliveries are not compared here;
// the routing and status tables do that.
TEST_P (ControllerEnding, ExitStatusTellsWhetherThePedalWasVerified)
{
    const auto& c = GetParam();
    startIn (c.mode);
    for (const auto& make : c.events)
        deliver (make());

    EXPECT_EQ (controller.getExitStatus(), c.exitStatus);
    EXPECT_EQ (controller.isCloseToBeConfirmed(), c.asksBeforeClosingAtTheEnd);
}

// An interactive run asks before closing only between its start and its outcome, and closing in
// that span leaves -1. Before a start or after a success, closing leaves 0. A close freezes the
// status: erasing, close, success stays at -1. In automatic mode the first outcome closes the run,
// so a failure after a success comes too late and 0 stands, whereas interactive mode would take
// the later one.
INSTANTIATE_TEST_SUITE_P (
    Table,
    ControllerEnding,
    ::testing::Values (
        EndingCase { "InteractiveClosedBeforeAnyRun", interactive, { closeRequest }, 0, false },
        EndingCase { "InteractiveOpenWithoutRun", interactive, {}, 0, false },
        EndingCase { "InteractiveCollectingIsNoRunYet", interactive, { somePackageResponse }, 0, false },
        EndingCase { "InteractiveRunStartedAsksFirst", interactive, { lastPackageResponse }, 0, true },
        EndingCase { "InteractiveErasingAsksFirst", interactive, { erasing, updating }, 0, true },
        EndingCase { "InteractiveClosedOnceTheWorkerStarted", interactive, { lastPackageResponse, closeRequest }, -1, false },
        EndingCase { "InteractiveClosedMidRun", interactive, { erasing, updating, closeRequest }, -1, false },
        EndingCase { "InteractiveSuccessThenClosed", interactive, { erasing, succeeded, closeRequest }, 0, false },
        EndingCase { "InteractiveFailureThenClosed", interactive, { erasing, failed, closeRequest }, -1, false },
        EndingCase { "InteractiveLateSuccessAfterCloseMidRun", interactive, { erasing, closeRequest, succeeded }, -1, false },
        EndingCase { "InteractiveLateFailureAfterCloseOutsideRun", interactive, { closeRequest, failed }, 0, false },
        EndingCase { "AutoClosedBeforeAnyOutcome", autoUpdate, { closeRequest }, -1, false },
        EndingCase { "AutoNotInBootThenClosed", autoUpdate, { notInBoot, closeRequest }, -1, false },
        EndingCase { "AutoClosedMidRunNeverAsks", autoUpdate, { erasing, closeRequest }, -1, false },
        EndingCase { "AutoRunningNeverAsks", autoUpdate, { erasing }, -1, false },
        EndingCase { "AutoVerified", autoUpdate, { erasing, succeeded }, 0, false },
        EndingCase { "AutoFailed", autoUpdate, { erasing, failed }, -1, false },
        EndingCase { "AutoLateSuccessAfterClose", autoUpdate, { erasing, closeRequest, succeeded }, -1, false },
        EndingCase { "AutoFailureAfterSuccessIsTooLate", autoUpdate, { erasing, succeeded, failed }, 0, false }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
// Why an automatic run ended, as its record's last line tells a script.
BaseMessage* foundInBoot() { return new message::DeviceFound ("Rova38 boot"); }
// From this step on, silence or a failure without a reason is recorded as the pedal not coming
// back.
BaseMessage* restarting() { return new message::UpdateStatus (message::UpdateStatus::restarting); }
// From this step on, silence means that the revision could not be read.
BaseMessage* reconnected() { return new message::UpdateStatus (message::UpdateStatus::reconnected); }
// States the reason itself, unlike failed(), so the record has nothing to infer.
BaseMessage* failedWith (int reason) { return new message::UpdateStatus (message::UpdateStatus::failure, reason); }

// Wraps the reason into a factory that fits the event lists. It is captured by value because the
// factory runs long after this call has returned.
std::function<BaseMessage*()> failure (int reason)
{
    return [reason]
    { return failedWith (reason); };
}

// Captures the pointer and not the text. The tables pass string literals, which live as long as
// the program; a temporary string would be gone by the time the event is made.
std::function<BaseMessage*()> deviceRevision (const char* number)
{
    return [number]
    { return new message::SVNUpdate (fromDevice, number); };
}

// The origin decides the recorded reason: the user gives "closed", a signal gives "signal".
std::function<BaseMessage*()> closedBy (int origin)
{
    return [origin]
    { return new message::CloseRequest (origin); };
}

std::function<BaseMessage*()> progress (double value)
{
    return [value]
    { return new message::ProgressUpdate (value); };
}

struct RecordedEndingCase
{
    const char* name;
    std::vector<std::function<BaseMessage*()>> events;
    double thenSilentForMs; ///< 0: the events end the run by themselves
    // What has to follow "result: " on the record's last line, compared in full.
    std::string result;
    int exitStatus;
};

void PrintTo (const RecordedEndingCase& c, std::ostream* os) { *os << c.name; }

class ControllerRecordedEnding : public ControllerFixture
    , public ::testing::WithParamInterface<RecordedEndingCase>
{
};

TEST_P (ControllerRecordedEnding, EachEndingHasItsOwnReasonAndEndsTheRun)
{
    const auto& c = GetParam();
    startIn (autoUpdate);
    deliver (new message::SVNUpdate (fromImage, "268578817"));

    for (const auto& make : c.events)
        deliver (make());

    if (c.thenSilentForMs > 0.0)
    {
        controller.checkDeadline();
        settle();
        EXPECT_EQ (quitCalls, 0) << "ended before its time was up";
        EXPECT_FALSE (controller.wasClosedFromOutside());

        nowMs = nowMs + c.thenSilentForMs;
        controller.checkDeadline();
        settle();
    }

    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (resultLines().size(), 1u) << "one result per run";
    EXPECT_EQ (lines.back().substr (lines.back().find ("result: ")), "result: " + c.result);
    EXPECT_EQ (controller.getExitStatus(), c.exitStatus);
    EXPECT_EQ (quitCalls, 1);

    // The application takes the window off the screen at once only after a
    // close from outside; a run that ended by its own outcome keeps it up.
    const bool closedFromOutside = c.result == "failure: closed" || c.result == "failure: signal";
    EXPECT_EQ (controller.wasClosedFromOutside(), closedFromOutside);
}

TEST_F (ControllerFixture, WhatKeepsThePedalFromBeingAskedIsSaidOnceWhileItLasts)
{
    // In the window a search comes with every change of the ports: the
    // person at the machine is told once, on stderr and the status line,
    // and the line goes once the problem has.
    std::vector<std::string> notes;
    controller.setNoteSink ([&notes] (const juce::String& line)
                            { notes.push_back (line.toStdString()); });
    startIn (interactive);

    const auto noService = []
    { return new message::DeviceNotFound (message::DeviceNotFound::noMidiService, "/dev/snd/seq: permission denied; is the user in the audio group?"); };
    const std::string said = "No MIDI service (/dev/snd/seq: permission denied; is the user in the audio group?)";
    const auto statusLines = [this]
    {
        std::vector<std::string> texts;
        for (const auto& d : log)
            if (d.endpoint == "view" && d.type == static_cast<int> (message::MessageType::TextMessage))
                texts.push_back (d.payload);
        return texts;
    };

    deliver (noService());
    deliver (noService());
    EXPECT_EQ (notes, (std::vector<std::string> { said }));
    EXPECT_EQ (statusLines(), (std::vector<std::string> { quoted (juce::String (said)) }));

    deliver (new message::DeviceNotFound());
    EXPECT_EQ (statusLines(), (std::vector<std::string> { quoted (juce::String (said)), quoted ("") }));

    deliver (new message::DeviceNotFound (message::DeviceNotFound::portNotOpened));
    EXPECT_EQ (notes, (std::vector<std::string> { said, "The pedal's port could not be opened; is another program using it?" }));
    EXPECT_TRUE (lines.empty()) << "an interactive run writes no record";
}

// The whole time an automatic run may take, in milliseconds; the silent cases let exactly this
// much pass.
const auto limit = controller::Controller::autoRunLimitMs;

INSTANTIATE_TEST_SUITE_P (
    Table,
    ControllerRecordedEnding,
    ::testing::Values (
        RecordedEndingCase { "success", { foundInBoot, erasing, updating, restarting, reconnected, deviceRevision ("268578817") }, 0, "success", 0 },
        RecordedEndingCase { "noPedal", { []
                                          { return new message::DeviceNotFound(); } },
                             0,
                             "failure: no pedal",
                             -1 },
        RecordedEndingCase { "notInBootLoader", { notInBoot }, 0, "failure: pedal not in its boot loader", -1 },
        RecordedEndingCase { "morePedals", { []
                                             { return new message::DeviceFound ("Rova38 boot", 2); } },
                             0,
                             "failure: more than one pedal answers",
                             -1 },
        RecordedEndingCase { "imageIncomplete", { foundInBoot, failure (message::UpdateStatus::imageIncomplete) }, 0, "failure: the image did not arrive whole", -1 },
        RecordedEndingCase { "linkLost", { foundInBoot, erasing, updating, restarting, failure (message::UpdateStatus::linkLost) }, 0, "failure: link lost during the transfer", -1 },
        RecordedEndingCase { "notBack", { foundInBoot, erasing, updating, restarting, failure (message::UpdateStatus::notBack) }, 0, "failure: pedal did not come back", -1 },
        RecordedEndingCase { "morePedalsAfterRestart", { foundInBoot, erasing, updating, restarting, failure (message::UpdateStatus::morePedalsAfterRestart) }, 0, "failure: more than one pedal answers after the restart", -1 },
        RecordedEndingCase { "pedalChanged", { foundInBoot, failure (message::UpdateStatus::pedalChanged) }, 0, "failure: the pedal changed before the transfer began", -1 },
        RecordedEndingCase { "noMidiService", { []
                                                { return new message::DeviceNotFound (message::DeviceNotFound::noMidiService, "/dev/snd/seq: missing; is the snd-seq kernel module loaded?"); } },
                             0,
                             "failure: no MIDI service (/dev/snd/seq: missing; is the snd-seq kernel module loaded?)",
                             -1 },
        RecordedEndingCase { "portNotOpened", { []
                                                { return new message::DeviceNotFound (message::DeviceNotFound::portNotOpened); } },
                             0,
                             "failure: the pedal's port could not be opened; is another program using it?",
                             -1 },
        RecordedEndingCase { "revisionDiffers",
                             { foundInBoot, erasing, updating, restarting, reconnected, deviceRevision ("17"), failure (message::UpdateStatus::revisionDiffers) },
                             0,
                             "failure: revision differs (got 17, want 268578817)",
                             -1 },
        RecordedEndingCase { "revisionOfAllOnesIsUnreadable", { foundInBoot, erasing, updating, restarting, reconnected, deviceRevision ("-1") }, 0, "failure: revision unreadable", -1 },
        RecordedEndingCase { "revisionNeverAnswered", { foundInBoot, erasing, updating, restarting, reconnected, failure (message::UpdateStatus::revisionUnreadable) }, 0, "failure: revision unreadable", -1 },
        RecordedEndingCase { "closed", { foundInBoot, erasing, closedBy (message::CloseRequest::byUser) }, 0, "failure: closed", -1 },
        RecordedEndingCase { "signal", { foundInBoot, erasing, closedBy (message::CloseRequest::bySignal) }, 0, "failure: signal", -1 },
        RecordedEndingCase { "failureWithoutReasonWhileRestarting", { foundInBoot, erasing, updating, restarting, failed }, 0, "failure: pedal did not come back", -1 },
        RecordedEndingCase { "silentWhileSearching", {}, limit, "failure: no pedal", -1 },
        RecordedEndingCase { "silentWhileSending", { foundInBoot, erasing, updating, progress (0.5) }, limit, "failure: link lost during the transfer", -1 },
        RecordedEndingCase { "silentWhileRestarting", { foundInBoot, erasing, updating, restarting }, limit, "failure: pedal did not come back", -1 },
        RecordedEndingCase { "silentAfterAMismatch", { foundInBoot, erasing, updating, restarting, reconnected, deviceRevision ("17") }, limit, "failure: revision differs (got 17, want 268578817)", -1 },
        RecordedEndingCase { "silentAfterReconnecting", { foundInBoot, erasing, updating, restarting, reconnected }, limit, "failure: revision unreadable", -1 }),
    [] (const auto& info)
    { return std::string (info.param.name); });

TEST_F (ControllerRecordedEnding, AutoRunRecordsEachStepOnceWithItsTime)
{
    startIn (autoUpdate);
    deliver (new message::SVNUpdate (fromImage, "268578817"));

    const auto at = [this] (double ms, BaseMessage* m)
    {
        nowMs = ms;
        deliver (m);
    };

    at (412, foundInBoot());
    for (int poll = 0; poll <= 40; ++poll)
        at (500 + 500 * poll, erasing());
    at (20500, updating());

    // 20 packages after the first: a line for each tenth reached, none twice.
    for (int k = 1; k < 20; ++k)
        at (20500 + 100 * k, new message::ProgressUpdate (0.1 + 0.9 * k / 20));

    at (22500, restarting());
    at (26625, reconnected());
    at (26640, new message::SVNUpdate (fromDevice, "268578817"));

    EXPECT_EQ (lines,
               (std::vector<std::string> { "0.412 s: pedal found: Rova38 boot",
                                           "0.500 s: erasing",
                                           "20.500 s: sending: 0 %",
                                           "20.700 s: sending: 10 %",
                                           "20.900 s: sending: 20 %",
                                           "21.100 s: sending: 30 %",
                                           "21.300 s: sending: 40 %",
                                           "21.500 s: sending: 50 %",
                                           "21.700 s: sending: 60 %",
                                           "21.900 s: sending: 70 %",
                                           "22.100 s: sending: 80 %",
                                           "22.300 s: sending: 90 %",
                                           "22.500 s: sending: 100 %",
                                           "22.500 s: restarting",
                                           "26.625 s: pedal found again",
                                           "26.640 s: revision read: 268578817",
                                           "26.640 s: result: success" }));
    EXPECT_EQ (quitCalls, 1);
    EXPECT_EQ (controller.getExitStatus(), 0);
}

// Sends an interactive controller the kinds of event that an automatic run would write down,
// including a mismatch, a failure and a close by signal.
TEST_F (ControllerRecordedEnding, InteractiveRunWritesNoRecord)
{
    startIn (interactive);
    // All messages are created up front, but each is delivered and settled before the next one is
    // posted.
    for (auto* m : std::initializer_list<BaseMessage*> { new message::SVNUpdate (fromImage, "268578817"),
                                                         foundInBoot(),
                                                         erasing(),
                                                         updating(),
                                                         new message::ProgressUpdate (0.5),
                                                         restarting(),
                                                         reconnected(),
                                                         new message::SVNUpdate (fromDevice, "17"),
                                                         failedWith (message::UpdateStatus::revisionDiffers),
                                                         new message::CloseRequest (message::CloseRequest::bySignal) })
        deliver (m);

    EXPECT_TRUE (lines.empty());
}

// The user has to learn why nothing happened, so the view gets the device name before the
// controller asks itself to close.
TEST_F (ControllerRecordedEnding, NotInBootLoaderWarningReachesTheViewBeforeTheQuit)
{
    startIn (autoUpdate);
    deliver (new message::DeviceFound ("Rova38"));

    EXPECT_EQ (seen(),
               (std::vector<std::string> { "controller: same DeviceFound 'Rova38'",
                                           "view: new DeviceFound 'Rova38'",
                                           "controller: new CloseRequest" }));
    EXPECT_EQ (quitCalls, 1);
}

TEST_F (ControllerRecordedEnding, ReportsQueuedBehindTheEndingChangeNothing)
{
    // The no-pedal ending is decided while a success and a start are still
    // queued: neither may change the exit status or start a transfer that
    // the close would cut off.
    startIn (autoUpdate);
    // The three messages are posted without settling in between, so the ending is decided while
    // the other two are still waiting.
    post (new message::DeviceNotFound());
    post (new message::DeviceFound ("Rova38 boot"));
    post (succeeded());
    settle();

    EXPECT_EQ (controller.getExitStatus(), -1);
    EXPECT_EQ (quitCalls, 1);
    // The clock was not moved, hence 0.000 s. A success that slipped through would add a second
    // result line.
    EXPECT_EQ (resultLines(), (std::vector<std::string> { "0.000 s: result: failure: no pedal" }));
    // An UpdateRequest to the downloader would mean that the late DeviceFound still started a
    // transfer.
    for (const auto& d : log)
        EXPECT_NE (d.endpoint, "downloader") << describe (d);
}

// A signal comes in on its own thread (recordSignal) while the outcome may
// already be on its way to the message thread: the first of the two decides
// the record's result and the exit code, whichever order they are delivered
// in afterwards.
struct SignalOrderCase
{
    const char* name;
    bool signalFirst;
    bool verified;
    const char* result;
    int exitStatus;
};

void PrintTo (const SignalOrderCase& c, std::ostream* os) { *os << c.name; }

class ControllerSignalOrder : public ControllerFixture
    , public ::testing::WithParamInterface<SignalOrderCase>
{
};

TEST_P (ControllerSignalOrder, TheFirstOfASignalAndAnOutcomeDecides)
{
    const auto& c = GetParam();
    startIn (autoUpdate);
    deliver (foundInBoot());
    deliver (erasing());

    const auto outcome = [&c]
    { return c.verified ? succeeded() : failedWith (message::UpdateStatus::revisionUnreadable); };

    int signalled = 0;
    if (c.signalFirst)
    {
        signalled = controller.recordSignal();
        post (outcome());
    }
    else
    {
        deliver (outcome());
        signalled = controller.recordSignal();
    }
    deliver (new message::CloseRequest (message::CloseRequest::bySignal));

    EXPECT_EQ (signalled, c.exitStatus) << "the exit code the signal's ending was given";
    EXPECT_EQ (controller.getExitStatus(), c.exitStatus);
    ASSERT_EQ (resultLines().size(), 1u);
    EXPECT_TRUE (juce::String (resultLines().back()).endsWith (c.result)) << resultLines().back();
    EXPECT_EQ (quitCalls, 1);
}

INSTANTIATE_TEST_SUITE_P (
    Table,
    ControllerSignalOrder,
    ::testing::Values (SignalOrderCase { "SignalBeforeAQueuedSuccess", true, true, "result: failure: signal", -1 },
                       SignalOrderCase { "SignalBeforeAQueuedFailure", true, false, "result: failure: signal", -1 },
                       SignalOrderCase { "SignalAfterASuccess", false, true, "result: success", 0 },
                       SignalOrderCase { "SignalAfterAFailure", false, false, "result: failure: revision unreadable", -1 }),
    [] (const auto& info)
    { return std::string (info.param.name); });

// No quit handler is set, so closing takes the controller's default path, here in a process
// without a JUCE application object.
TEST (ControllerDefaultQuit, WithoutApplicationObjectIsHarmless)
{
    // A precondition of the test: with an application object present, the default path would have
    // something to quit and the case would prove nothing.
    ASSERT_EQ (juce::JUCEApplicationBase::getInstance(), nullptr);

    DeliveryLog log;
    // Built without a controller, as this view is only there to receive.
    FakeEndpoint<view::ViewInterface> view { nullptr, "view", log };
    // The plain controller, not the recording one, so the log holds nothing but what reaches the
    // view.
    controller::Controller controller;
    controller.setView (&view);
    controller.post (new message::CloseRequest());
    controller.post (new message::TextMessage ("late"));
    testsupport::pumpPending();

    // The text was queued behind the close, so it must be dropped even when nobody handles the
    // quit.
    EXPECT_TRUE (log.empty());
}

TEST (ControllerWithoutEndpoints, HandlesEveryMessageWithoutThem)
{
    DeliveryLog log;
    RecordingController controller { log };
    int quitCalls = 0;
    controller.setQuitHandler ([&quitCalls]
                               { ++quitCalls; });

    controller.start (autoUpdate);
    for (auto* m : std::initializer_list<BaseMessage*> { new message::HelpRequest(),
                                                         new message::HelpResponse ("help"),
                                                         new message::UpdateRequest(),
                                                         new message::ProductInfoResponse ("info"),
                                                         new message::TextMessage ("text"),
                                                         new message::NextPackageRequest(),
                                                         new message::NextPackageResponse (0, 1, somePackage),
                                                         new message::ProgressUpdate (0.5),
                                                         new message::MidiIdResponse (1),
                                                         new message::SVNUpdate (fromImage, "5"),
                                                         new message::SVNUpdate (fromDevice, "6"),
                                                         new message::UpdateStatus (message::UpdateStatus::erasing),
                                                         new message::DeviceFound ("Rova38 boot") })
        controller.post (m);

    ASSERT_TRUE (testsupport::pumpUntil ([&log]
                                         { return log.size() >= 14; }));
    EXPECT_EQ (quitCalls, 0);

    // Decisions still work: no pedal ever found is only decided by
    // DeviceFound, which did arrive, so this does not end the run...
    controller.post (new message::DeviceNotFound());
    testsupport::pumpPending();
    EXPECT_EQ (quitCalls, 0);

    // ...but a failure does, through the CloseRequest sent to itself.
    controller.post (new message::UpdateStatus (message::UpdateStatus::failure));
    EXPECT_TRUE (testsupport::pumpUntil ([&quitCalls]
                                         { return quitCalls == 1; }));
    EXPECT_EQ (controller.getExitStatus(), -1);
}

//==============================================================================
using ControllerTimeLimit = ControllerFixture;

// The limit is kept on a thread of its own: nothing here delivers a message
// or calls checkDeadline() until the watchdog has ended the run, as when a
// MIDI driver holds the message thread for good.
TEST_F (ControllerTimeLimit, EndsTheRunFromItsOwnThreadWithoutTheMessageThread)
{
    juce::WaitableEvent ended;
    std::atomic<int> observedCode { 1 };
    std::atomic<bool> onOtherThread { false };
    const auto testThread = std::this_thread::get_id();

    controller.setRunLimit (5000.0);
    controller.setEndingObserver ([&] (int code)
                                  {
                                      observedCode = code;
                                      onOtherThread = std::this_thread::get_id() != testThread;
                                      ended.signal(); });
    startIn (autoUpdate);
    deliver (foundInBoot());
    deliver (erasing());
    ASSERT_TRUE (controller.isDeadlineWatched());

    nowMs = 4999.0;
    controller.recheckDeadline();
    nowMs = 5000.0;
    controller.recheckDeadline();

    ASSERT_TRUE (ended.wait (10000)) << "the limit passed and nothing ended the run";
    EXPECT_TRUE (onOtherThread);
    EXPECT_EQ (observedCode.load(), -1);
    EXPECT_EQ (controller.getExitStatus(), -1);
    ASSERT_EQ (resultLines().size(), 1u);
    EXPECT_EQ (resultLines().front(), "5.000 s: result: failure: link lost during the transfer");
    EXPECT_EQ (quitCalls, 0) << "the close goes through the message thread";

    // Once the message thread runs again, the posted close gets through,
    // and nothing is written twice.
    settle();
    EXPECT_EQ (quitCalls, 1);
    EXPECT_EQ (resultLines().size(), 1u);
}

// The limit the README promises a station: an automatic run that hears
// nothing decisive ends by itself after 10 minutes, not before.
TEST_F (ControllerTimeLimit, TheShippedLimitIsTenMinutes)
{
    juce::WaitableEvent ended;
    controller.setEndingObserver ([&] (int)
                                  { ended.signal(); });
    startIn (autoUpdate);
    deliver (foundInBoot());
    deliver (erasing());

    nowMs = 10.0 * 60.0 * 1000.0 - 1.0;
    controller.recheckDeadline();
    // The watchdog reads the clock at once on a recheck.
    EXPECT_FALSE (ended.wait (200)) << "ended before its 10 minutes";

    nowMs = 10.0 * 60.0 * 1000.0;
    controller.recheckDeadline();
    ASSERT_TRUE (ended.wait (10000)) << "10 minutes passed and nothing ended the run";
    ASSERT_EQ (resultLines().size(), 1u);
    EXPECT_EQ (resultLines().front(), "600.000 s: result: failure: link lost during the transfer");
}

TEST_F (ControllerTimeLimit, InteractiveRunsHaveNone)
{
    controller.setRunLimit (5000.0);
    startIn (interactive);
    EXPECT_FALSE (controller.isDeadlineWatched());
}

// A lost display ends the run from outside the messages, in either mode; the
// ending is the last line, whatever the message thread still delivers.
TEST_F (ControllerTimeLimit, EndRunWritesItsEndingOnceAndLast)
{
    startIn (autoUpdate);
    deliver (foundInBoot());
    deliver (erasing());

    EXPECT_EQ (controller.endRun (controller::RunRecord::Ending::displayLost), -1);
    deliver (updating());
    deliver (failure (message::UpdateStatus::linkLost)());

    ASSERT_EQ (resultLines().size(), 1u);
    EXPECT_EQ (lines.back(), "0.000 s: result: failure: display lost");
    EXPECT_EQ (controller.getExitStatus(), -1);
}
} // namespace
