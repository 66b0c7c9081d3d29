#pragma once

#include "model/FirmwareBaseClass.h"

/**
    The descriptor of the firmware image compiled into this updater: Rova38
    firmware 1.0.8, revision 0x10023001, 322,287 bytes. The values are fixed
    here and must describe model/firmware/rova38-1.0.8.syx; the build checks
    that file against the same size and revision.

    Threads: as FirmwareBaseClass.
*/
class FirmwareClass : public FirmwareBaseClass
{
public:
    FirmwareClass();
    ~FirmwareClass() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwareClass)
};
