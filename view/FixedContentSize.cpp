#include "view/FixedContentSize.h"

namespace view
{
FixedContentSize::FixedContentSize (juce::ResizableWindow& windowToKeep, int contentWidth, int contentHeight)
    : window (windowToKeep)
    , width (contentWidth)
    , height (contentHeight)
{
    window.addComponentListener (this);
    update();
}

FixedContentSize::~FixedContentSize()
{
    window.removeComponentListener (this);
}

void FixedContentSize::componentMovedOrResized (juce::Component&, bool, bool)
{
    update();
}

void FixedContentSize::update()
{
    auto* peer = window.getPeer();

    if (peer == nullptr)
        return;

    // The window manager reports its frame some time after the window is mapped.
    const auto frame = peer->getFrameSizeIfPresent();

    // Acting only on a new frame keeps this from fighting a window manager
    // that will not take the size.
    if (! frame || frameAllowedFor == *frame)
        return;

    frameAllowedFor = *frame;

    window.setResizeLimits (width + frame->getLeftAndRight(),
                            height + frame->getTopAndBottom(),
                            width + frame->getLeftAndRight(),
                            height + frame->getTopAndBottom());
}
} // namespace view
