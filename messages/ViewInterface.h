#pragma once

#include "messages/ControllerIF.h"

namespace view
{
/** Endpoint base of the view: it knows only the controller, which it does not own. */
class ViewInterface : public message::Endpoint
{
public:
    explicit ViewInterface (controller::ControllerIF* controllerToUse)
        : controller (controllerToUse)
    {
    }

    ~ViewInterface() override = default;

protected:
    controller::ControllerIF* const controller;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ViewInterface)
};
} // namespace view
