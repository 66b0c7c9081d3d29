#include "messages/SVNUpdate.h"

namespace message
{
SVNUpdate::SVNUpdate (int source, juce::String svnNumber)
    : BaseMessage (MessageType::SVNUpdate)
    , svnNumber (std::move (svnNumber))
    , source (source)
{
}

bool SVNUpdate::isEqual (const BaseMessage& other) const
{
    if (other.type != type)
        return false;

    // Equal type ids mean the same class: every class has its own id.
    const auto& o = static_cast<const SVNUpdate&> (other);
    return o.svnNumber == svnNumber
           && o.source == source;
}
} // namespace message
