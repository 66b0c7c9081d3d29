#include "messages/Messages.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace
{
using Factory = std::function<message::BaseMessage*()>;

// One row of the equality table. It keeps two factories because the parameter is copied around by
// GoogleTest, while a message should exist only for the length of one test and have one owner.
struct EqualityCase
{
    const char* what;
    Factory a;
    Factory b;
    // The result expected from a->isEqual (*b). The opposite direction is not asked, so a case
    // that matters both ways needs two rows, as the two prefix cases have.
    bool equal;
};

// Builds the payload from plain ints, so that a row can write 0xF0 without a cast. The conversion
// keeps the low eight bits: a value above 255 would wrap and not be reported.
juce::Array<juce::uint8> bytes (std::initializer_list<int> values)
{
    juce::Array<juce::uint8> result;
    for (auto v : values)
        result.add (static_cast<juce::uint8> (v));
    return result;
}

// At namespace scope, so the captureless lambdas in the table can use it. NaN compares unequal to
// everything, itself included, which is why the row that uses it expects false for two identical
// payloads.
const double nan = std::numeric_limits<double>::quiet_NaN();

// One case a line: the table reads across, as the messages compare.
// clang-format off
const EqualityCase equalityCases[] = {
    { "two UpdateButtonEnable", [] { return new message::UpdateButtonEnable(); }, [] { return new message::UpdateButtonEnable(); }, true },
    { "enable vs disable", [] { return new message::UpdateButtonEnable(); }, [] { return new message::UpdateButtonDisable(); }, false },
    { "plain base with equal ids", [] { return new message::BaseMessage (8); }, [] { return new message::BaseMessage (8); }, true },
    { "help text equal", [] { return new message::HelpResponse ("abc"); }, [] { return new message::HelpResponse ("abc"); }, true },
    { "help text differs", [] { return new message::HelpResponse ("abc"); }, [] { return new message::HelpResponse ("abd"); }, false },
    { "same text, other class", [] { return new message::ProductInfoResponse ("x"); }, [] { return new message::TextMessage ("x"); }, false },
    { "product text differs", [] { return new message::ProductInfoResponse ("x"); }, [] { return new message::ProductInfoResponse ("X"); }, false },
    { "status text equal", [] { return new message::TextMessage ("Erasing old FW"); }, [] { return new message::TextMessage ("Erasing old FW"); }, true },
    { "package equal", [] { return new message::NextPackageResponse (1, 5, bytes ({ 0xF0, 1, 0xF7 })); }, [] { return new message::NextPackageResponse (1, 5, bytes ({ 0xF0, 1, 0xF7 })); }, true },
    { "package index differs", [] { return new message::NextPackageResponse (1, 5, bytes ({ 0xF7 })); }, [] { return new message::NextPackageResponse (2, 5, bytes ({ 0xF7 })); }, false },
    { "package count differs", [] { return new message::NextPackageResponse (1, 5, bytes ({ 0xF7 })); }, [] { return new message::NextPackageResponse (1, 6, bytes ({ 0xF7 })); }, false },
    { "package longer", [] { return new message::NextPackageResponse (1, 5, bytes ({ 0xF0, 0xF7 })); }, [] { return new message::NextPackageResponse (1, 5, bytes ({ 0xF0, 0xF7, 0xF7 })); }, false },
    { "package shorter is a prefix", [] { return new message::NextPackageResponse (1, 5, bytes ({ 0xF0, 0xF7, 0xF7 })); }, [] { return new message::NextPackageResponse (1, 5, bytes ({ 0xF0, 0xF7 })); }, false },
    { "package byte differs", [] { return new message::NextPackageResponse (1, 5, bytes ({ 0xF0, 2, 0xF7 })); }, [] { return new message::NextPackageResponse (1, 5, bytes ({ 0xF0, 3, 0xF7 })); }, false },
    { "empty packages", [] { return new message::NextPackageResponse (5, 5, {}); }, [] { return new message::NextPackageResponse (5, 5, {}); }, true },
    { "progress equal", [] { return new message::ProgressUpdate (0.25); }, [] { return new message::ProgressUpdate (0.25); }, true },
    { "progress differs", [] { return new message::ProgressUpdate (0.25); }, [] { return new message::ProgressUpdate (0.2500001); }, false },
    { "NaN progress", [] { return new message::ProgressUpdate (nan); }, [] { return new message::ProgressUpdate (nan); }, false },
    { "midi id equal", [] { return new message::MidiIdResponse (0x3B); }, [] { return new message::MidiIdResponse (0x3B); }, true },
    { "midi id differs", [] { return new message::MidiIdResponse (0x3B); }, [] { return new message::MidiIdResponse (0x3C); }, false },
    { "same id, response vs open", [] { return new message::MidiIdResponse (0x3B); }, [] { return new message::OpenMidiDevice (0x3B); }, false },
    { "open id equal", [] { return new message::OpenMidiDevice (0x3B); }, [] { return new message::OpenMidiDevice (0x3B); }, true },
    { "open id differs", [] { return new message::OpenMidiDevice (0x3B); }, [] { return new message::OpenMidiDevice (0x013B); }, false },
    { "svn equal", [] { return new message::SVNUpdate (2, "268578817"); }, [] { return new message::SVNUpdate (2, "268578817"); }, true },
    { "svn source differs", [] { return new message::SVNUpdate (2, "268578817"); }, [] { return new message::SVNUpdate (3, "268578817"); }, false },
    { "svn leading zero", [] { return new message::SVNUpdate (2, "0268578817"); }, [] { return new message::SVNUpdate (2, "268578817"); }, false },
    { "device name equal", [] { return new message::DeviceFound ("Rova38 boot"); }, [] { return new message::DeviceFound ("Rova38 boot"); }, true },
    { "device name case", [] { return new message::DeviceFound ("Rova38 boot"); }, [] { return new message::DeviceFound ("Rova38 BOOT"); }, false },
    { "pedals answering differ", [] { return new message::DeviceFound ("Rova38 boot", 1); }, [] { return new message::DeviceFound ("Rova38 boot", 2); }, false },
    { "status equal", [] { return new message::UpdateStatus (message::UpdateStatus::erasing); }, [] { return new message::UpdateStatus (2); }, true },
    { "status differs", [] { return new message::UpdateStatus (0); }, [] { return new message::UpdateStatus (1); }, false },
    { "failure reason equal", [] { return new message::UpdateStatus (1, message::UpdateStatus::linkLost); }, [] { return new message::UpdateStatus (1, 2); }, true },
    { "failure reason differs", [] { return new message::UpdateStatus (1, message::UpdateStatus::linkLost); }, [] { return new message::UpdateStatus (1, message::UpdateStatus::notBack); }, false },
    { "close origin equal", [] { return new message::CloseRequest (message::CloseRequest::bySignal); }, [] { return new message::CloseRequest (1); }, true },
    { "close origin differs", [] { return new message::CloseRequest(); }, [] { return new message::CloseRequest (message::CloseRequest::bySignal); }, false },
    { "not found, same problem", [] { return new message::DeviceNotFound (message::DeviceNotFound::noMidiService, "x"); }, [] { return new message::DeviceNotFound (1, "x"); }, true },
    { "not found, other problem", [] { return new message::DeviceNotFound(); }, [] { return new message::DeviceNotFound (message::DeviceNotFound::portNotOpened); }, false },
    { "not found, other cause", [] { return new message::DeviceNotFound (1, "x"); }, [] { return new message::DeviceNotFound (1, "y"); }, false },
};
// clang-format on

void PrintTo (const EqualityCase& c, std::ostream* os)
{
    *os << c.what;
}

class MessageEquality : public ::testing::TestWithParam<EqualityCase>
{
};

// Compares the pair, then the first message with itself. In the self check the type is tested
// before the cast, since only type 13 is a ProgressUpdate and reading progress from another class
// would be undefined. For the NaN row both conditions hold and selfEqual is false; for progress
// 0.25 it is true.
TEST_P (MessageEquality, ComparesTypeAndPayload)
{
    const auto& c = GetParam();
    // These messages are never posted, so nothing else takes a reference to them and the
    // unique_ptr can delete them through the base class.
    const std::unique_ptr<message::BaseMessage> a (c.a()), b (c.b());
    EXPECT_EQ (a->isEqual (*b), c.equal) << c.what;

    // A message equals itself unless its payload is NaN.
    const bool selfEqual = ! (a->type == 13 && std::isnan (static_cast<message::ProgressUpdate&> (*a).progress));
    EXPECT_EQ (a->isEqual (*a), selfEqual) << c.what;
}

// No name generator is given, so the cases are numbered by their position in the table. A row
// inserted in the middle shifts the numbers of those after it; the printed text is the better way
// to identify a case.
INSTANTIATE_TEST_SUITE_P (Catalogue, MessageEquality, ::testing::ValuesIn (equalityCases));

// Guards the numbers themselves. The ids are written as literals, so renumbering a class fails
// here even if the rest of the program is changed along with it.
TEST (MessageCatalogue, TypeIdsAreFixed)
{
    // clang-format off
    const std::pair<int, std::function<message::BaseMessage*()>> ids[] = {
        { 0, [] { return new message::HelpRequest(); } },
        { 1, [] { return new message::HelpResponse ({}); } },
        { 2, [] { return new message::CloseRequest(); } },
        { 3, [] { return new message::UpdateRequest(); } },
        { 4, [] { return new message::ProductInfoRequest(); } },
        { 5, [] { return new message::ProductInfoResponse ({}); } },
        { 6, [] { return new message::UpdateButtonEnable(); } },
        { 7, [] { return new message::UpdateButtonDisable(); } },
        { 10, [] { return new message::TextMessage ({}); } },
        { 11, [] { return new message::NextPackageRequest(); } },
        { 12, [] { return new message::NextPackageResponse (0, 0, {}); } },
        { 13, [] { return new message::ProgressUpdate (0.0); } },
        { 14, [] { return new message::MidiIdRequest(); } },
        { 15, [] { return new message::MidiIdResponse (0); } },
        { 16, [] { return new message::SVNUpdate (2, {}); } },
        { 17, [] { return new message::SVNNumberRequest(); } },
        { 19, [] { return new message::DeviceNotFound(); } },
        { 20, [] { return new message::DeviceFound ({}); } },
        { 21, [] { return new message::UpdateStatus (0); } },
        { 22, [] { return new message::OpenMidiDevice (0); } },
    };
    // clang-format on

    for (const auto& [id, make] : ids)
    {
        const std::unique_ptr<message::BaseMessage> m (make());
        EXPECT_EQ (m->type, id);
        // A new message starts without references. The unique_ptr above relies on that, since it
        // deletes the object directly and does not go through the reference count.
        EXPECT_EQ (m->getReferenceCount(), 0);
    }
}

TEST (MessageCatalogue, SvnUpdateKeepsArgumentOrder)
{
    // The source comes first and the number second. The number stays text, which is what lets the
    // table above tell "0268578817" from "268578817".
    const message::SVNUpdate m (message::SVNUpdate::fromImage, "268578817");
    EXPECT_EQ (m.source, 3);
    EXPECT_EQ (m.svnNumber, "268578817");
}
} // namespace
