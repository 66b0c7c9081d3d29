/*
 * Holds the plain accessors of a firmware descriptor, which hand back the fields as they stand.
 * The data pointer and size start out empty and are left for a derived class to fill.
 */
#include "model/FirmwareBaseClass.h"

FirmwareBaseClass::FirmwareBaseClass (juce::String nameToUse, juce::String versionToUse, int svnNumberToUse)
    : name (std::move (nameToUse))
    , version (std::move (versionToUse))
    , svnNumber (svnNumberToUse)
{
}

FirmwareBaseClass::~FirmwareBaseClass() = default;

const juce::uint8* FirmwareBaseClass::getData() const
{
    return data;
}

juce::uint32 FirmwareBaseClass::getSize() const
{
    // Sizes of 4 GiB and above wrap: 0x100000005 comes back as 5.
    return static_cast<juce::uint32> (static_cast<juce::uint64> (size) & 0xffffffffu);
}

juce::String FirmwareBaseClass::getName() const
{
    return name;
}

void FirmwareBaseClass::setName (juce::String newName)
{
    name = std::move (newName);
}

juce::String FirmwareBaseClass::getVersion() const
{
    return version;
}

int FirmwareBaseClass::getSvnNumber() const
{
    return svnNumber;
}

void FirmwareBaseClass::setTag (int newTag)
{
    tag = newTag;
}

int FirmwareBaseClass::getTag() const
{
    return tag;
}
