#include "app/SingleInstance.h"

#include <gtest/gtest.h>
#include <memory>

namespace
{
// A name of the test's own, so an updater running on the machine is left
// alone and does not make the first lock fail.
juce::String testLockName()
{
    return "Rova38UpdaterTest." + juce::String (juce::Time::getHighResolutionTicks()) + "." + juce::String (juce::Random::getSystemRandom().nextInt());
}

TEST (AppSingleInstance, TheSecondIsRefusedUntilTheFirstLetsGo)
{
    const auto name = testLockName();

    auto first = std::make_unique<SingleInstance> (name);
    ASSERT_TRUE (first->isHeld());

    {
        const SingleInstance second (name);
        EXPECT_FALSE (second.isHeld());
    }

    // A refused attempt takes nothing: the first still holds it.
    EXPECT_FALSE (SingleInstance (name).isHeld());

    first.reset();
    const SingleInstance afterwards (name);
    EXPECT_TRUE (afterwards.isHeld());
}

TEST (AppSingleInstance, LocksOfOtherNamesAreIndependent)
{
    const SingleInstance one (testLockName());
    const SingleInstance other (testLockName());
    EXPECT_TRUE (one.isHeld());
    EXPECT_TRUE (other.isHeld());
}
} // namespace
