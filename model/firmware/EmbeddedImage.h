#pragma once

#include <cstddef>

/**
    The firmware image compiled into the program: the bytes of
    model/firmware/rova38-1.0.8.syx, in read-only data. The definition is
    generated at build time from that file.

    Constant data: any thread may read it. Only FirmwareClass refers to it.
*/
namespace model::embedded
{
extern const unsigned char firmwareImage[];
extern const std::size_t firmwareImageSize;
} // namespace model::embedded
