/*
 * Answers the controller's questions about the firmware image. receiveMessage picks the method for
 * a request and sends its result back through answer. Package requests share a cutting state: the
 * read position, the count of bytes handed out and the index of the next package. resetPackages
 * sets the three together, and getNextPackage moves the first two on, so packages come out in
 * image order until the next reset.
 */
#include "model/Model.h"

#include "messages/Messages.h"

#include <algorithm>
#include <memory>

namespace model
{
namespace
{
    constexpr juce::uint8 sysExEnd = 0xF7;
    constexpr juce::uint32 midiIdHighOffset = 4;
    constexpr juce::uint32 midiIdLowOffset = 5;

    const char* const helpText =
        "\n"
        "Firmware Update Procedure.\n"
        "The procedure requires a PC or Mac machine with a standard USB Interface and a 9V/300mA DC power supply.\n"
        "\n"
        "Do following steps before you start the firmware update application on your machine:\n"
        "\n"
        " 1. Unplug all cables from the pedal.\n"
        " 2. Connect the pedal to your machine with the USB cable.\n"
        " 3. Press and hold the footswitch on the pedal.\n"
        " 4. Insert a DC plug with 9V/300mA power supply.\n"
        " 5. Check that the LED is green on the pedal.\n"
        " 6. Release the footswitch.\n"
        "\n"
        "Now your machine should recognize the pedal which is ready to receive a new firmware:\n"
        "\n"
        " 7. Launch the firmware update application (where you are now).\n"
        " 8. If device lists your pedal with: \"boot\" in its name, you are ready to FWupdate. If not, retry the previous steps.\n"
        " 9. Press the update button.\n"
        "10. Wait for the progress bar to reach 100% and for the pedal to automatically startup.\n"
        "\n"
        "Trouble Shooting:\n"
        " - Please quit any MIDI related application on your machine as it might interfere with the fwupdater.\n";
} // namespace

Model::Model (controller::ControllerIF* controllerToUse, FirmwareBaseClass* firmwareToUse)
    : ModelInterface (controllerToUse)
    , firmware (firmwareToUse)
{
    jassert (firmware != nullptr);

    // The count is found by cutting the whole image once. These virtual calls run Model's own
    // versions, since a derived class is not yet constructed here.
    resetPackages();

    while (! getNextPackage().isEmpty())
        ++packageCount;

    // The counting pass left the read position at the image's end; without this, the first request
    // would get an empty package.
    resetPackages();
}

Model::~Model() = default;

void Model::receiveMessage (const message::BaseMessage& message)
{
    // Requests are handled one by one and a type not listed here is ignored without an answer.
    switch (static_cast<message::MessageType> (message.type))
    {
        case message::MessageType::HelpRequest:
            answer (new message::HelpResponse (getHelpText()));
            break;

        case message::MessageType::UpdateRequest:
            // Rewinds without posting an answer; the following NextPackageRequest then gets index
            // 0.
            resetPackages();
            break;

        case message::MessageType::ProductInfoRequest:
            answer (new message::ProductInfoResponse ("This software updater will update your " + getProductName()
                                                      + " firmware to version " + getFirmwareVersion()));
            break;

        case message::MessageType::NextPackageRequest:
        {
            // The index is zero-based and taken before the step. With three packages the answers
            // carry 0, 1 and 2; a further request gets index 3 and an empty package, which marks
            // the end.
            const auto index = nextPackageIndex;
            const auto package = getNextPackage();
            ++nextPackageIndex;
            answer (new message::NextPackageResponse (index, packageCount, package));
            break;
        }

        case message::MessageType::MidiIdRequest:
            answer (new message::MidiIdResponse (getMidiId()));
            break;

        case message::MessageType::SVNNumberRequest:
            answer (new message::SVNUpdate (message::SVNUpdate::fromImage, getSvnText()));
            break;

        default:
            break;
    }
}

juce::Array<juce::uint8> Model::getNextPackage()
{
    const auto size = imageSize();

    // Also covers a missing image, whose size counts as 0, so the null read position is not
    // touched.
    if (bytesHandedOut >= size)
        return {};

    // A package runs up to and including the next F7. An image whose last
    // message lacks its F7 ends that package at the image's end instead of
    // reading past it.
    const auto* const imageEnd = imageData() + size;
    // The search starts below imageEnd, so a package holds at least one byte. That progress is
    // what ends the constructor's counting loop.
    const auto* const f7 = std::find (readPosition, imageEnd, sysExEnd);
    const auto* const packageEnd = f7 == imageEnd ? imageEnd : f7 + 1;
    const auto length = static_cast<juce::uint32> (packageEnd - readPosition);

    juce::Array<juce::uint8> package (readPosition, static_cast<int> (length));
    bytesHandedOut += length;
    readPosition = packageEnd;
    return package;
}

juce::String Model::getProductName() const
{
    return firmware != nullptr ? firmware->getName() : juce::String();
}

juce::String Model::getFirmwareVersion() const
{
    return firmware != nullptr ? firmware->getVersion() : juce::String();
}

juce::String Model::getSvnText() const
{
    // The number becomes decimal text: 0x10023001 gives "268578817".
    return juce::String (firmware != nullptr ? firmware->getSvnNumber() : 0);
}

juce::String Model::getHelpText() const
{
    return helpText;
}

void Model::resetPackages()
{
    // The three fields must change together: getNextPackage takes its end test from bytesHandedOut
    // but reads from readPosition.
    readPosition = imageData();
    nextPackageIndex = 0;
    bytesHandedOut = 0;
}

juce::uint16 Model::getMidiId() const
{
    // Offset 5 is readable only from a size of 6 upwards, hence the "or equal".
    if (imageSize() <= midiIdLowOffset)
        return 0;

    const auto* const image = imageData();
    // Bytes 00 3B give 0x003B, which is 59.
    return static_cast<juce::uint16> ((image[midiIdHighOffset] << 8) | image[midiIdLowOffset]);
}

const juce::uint8* Model::imageData() const
{
    return firmware != nullptr ? firmware->getData() : nullptr;
}

juce::uint32 Model::imageSize() const
{
    // No bytes without a data pointer, whatever the size says.
    return imageData() != nullptr ? firmware->getSize() : 0;
}

void Model::answer (message::BaseMessage* response) const
{
    // Takes ownership at once, so the response is deleted when there is no controller; otherwise
    // release hands the pointer on to post.
    std::unique_ptr<message::BaseMessage> owned (response);

    if (controller != nullptr)
        controller->post (owned.release());
}
} // namespace model
