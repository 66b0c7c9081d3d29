#pragma once

#include "messages/ModelInterface.h"
#include "model/FirmwareBaseClass.h"

namespace model
{
/**
    The endpoint that knows the firmware image: it cuts the image into
    packages (one SysEx message each, up to and including the next F7), reads
    the pedal's MIDI id from it, and answers the controller's questions about
    it with messages. It also holds the help text.

    Threads: constructed, used and destroyed on the message thread; every
    request arrives through receiveMessage there, so the cutting state needs
    no lock. The downloader's worker thread never calls the model.
*/
class Model : public ModelInterface
{
public:
    /** Counts the image's packages once; firmware is not owned and must
        outlive the model. */
    Model (controller::ControllerIF* controller, FirmwareBaseClass* firmware);
    ~Model() override;

    void receiveMessage (const message::BaseMessage& message) override;

    /** The next package, or an empty array once the image is used up. */
    virtual juce::Array<juce::uint8> getNextPackage();

    virtual juce::String getProductName() const;
    virtual juce::String getFirmwareVersion() const;
    virtual juce::String getSvnText() const;
    virtual juce::String getHelpText() const;

    /** Starts the cutting again at the first package; the count stays. */
    virtual void resetPackages();

    /** Bytes 4 and 5 of the image, high byte first; 0 for an image too short
        to hold them. */
    juce::uint16 getMidiId() const;

private:
    const juce::uint8* imageData() const;
    juce::uint32 imageSize() const;
    void answer (message::BaseMessage* response) const;

    juce::uint32 nextPackageIndex = 0;
    juce::uint32 packageCount = 0;
    juce::uint32 bytesHandedOut = 0;
    FirmwareBaseClass* const firmware;
    const juce::uint8* readPosition = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Model)
};
} // namespace model
