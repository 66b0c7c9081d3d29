#include "model/FirmwareClass.h"

#include "model/firmware/EmbeddedImage.h"

FirmwareClass::FirmwareClass()
    : FirmwareBaseClass ("Rova38", "1.0.8", 0x10023001)
{
    data = model::embedded::firmwareImage;
    size = 322287;

    // The build makes the array from the same file it checks for this size.
    jassert (model::embedded::firmwareImageSize == static_cast<std::size_t> (size));
}

FirmwareClass::~FirmwareClass() = default;
