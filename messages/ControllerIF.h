#pragma once

#include "messages/Endpoint.h"

namespace controller
{
/** The controller's side of the messaging: the hub every route passes through. */
class ControllerIF : public message::Endpoint
{
public:
    ControllerIF() = default;
    ~ControllerIF() override = default;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControllerIF)
};
} // namespace controller
