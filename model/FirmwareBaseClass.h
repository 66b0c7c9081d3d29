#pragma once

#include <juce_core/juce_core.h>

/**
    Describes one firmware image: where its bytes are, how many there are,
    which pedal it is for, its version text and its revision (SVN) number.

    A bare FirmwareBaseClass has no image (null data, size 0); FirmwareClass
    binds it to the image compiled into the program. The descriptor never owns
    the image bytes.

    Threads: created at start-up and read by the model, all on the message
    thread. setName and setTag are not synchronised.
*/
class FirmwareBaseClass
{
public:
    FirmwareBaseClass (juce::String name, juce::String version, int svnNumber);
    virtual ~FirmwareBaseClass();

    virtual const juce::uint8* getData() const;

    /** The low 32 bits of the byte count. */
    virtual juce::uint32 getSize() const;

    virtual juce::String getName() const;
    virtual void setName (juce::String newName);
    virtual juce::String getVersion() const;
    virtual int getSvnNumber() const;
    virtual void setTag (int newTag);
    virtual int getTag() const;

protected:
    const juce::uint8* data = nullptr;
    juce::int64 size = 0;
    juce::String name;
    juce::String version;
    int svnNumber;
    int tag = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwareBaseClass)
};
