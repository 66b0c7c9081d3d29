#include "view/FocusFollower.h"

namespace view
{
FocusFollower::FocusFollower (juce::Component& windowToFollow)
    : window (windowToFollow)
{
    startTimer (checkIntervalMs);
}

FocusFollower::~FocusFollower() = default;

bool FocusFollower::follow()
{
    auto* const peer = window.getPeer();

    if (peer == nullptr || ! window.isShowing() || ! peer->isFocused())
        return false;

    auto* const focused = juce::Component::getCurrentlyFocusedComponent();

    if (focused == &window || window.isParentOf (focused))
        return false;

    window.grabKeyboardFocus();
    return true;
}

void FocusFollower::timerCallback() { follow(); }
} // namespace view
