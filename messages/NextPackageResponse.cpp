#include "messages/NextPackageResponse.h"

#include <algorithm>

namespace message
{
NextPackageResponse::NextPackageResponse (juce::uint32 packageIndex, juce::uint32 packageCount, const juce::Array<juce::uint8>& package)
    : BaseMessage (MessageType::NextPackageResponse)
    , packageIndex (packageIndex)
    , packageCount (packageCount)
    , package (package)
{
}

bool NextPackageResponse::isEqual (const BaseMessage& other) const
{
    if (other.type != type)
        return false;

    // Equal type ids mean the same class: every class has its own id.
    const auto& o = static_cast<const NextPackageResponse&> (other);
    return o.packageIndex == packageIndex
           && o.packageCount == packageCount
           && o.package.size() == package.size() && std::equal (package.begin(), package.end(), o.package.begin());
}
} // namespace message
