#include "fuzz/FuzzTargets.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace
{
struct Target
{
    const char* name; ///< also the folder of its corpus
    void (*run) (const std::uint8_t*, std::size_t);
};

const Target targets[] = {
    { "link_incoming", fuzz::runLinkIncoming },
    { "decoding", fuzz::runDecoding },
    { "pedal_stream", fuzz::runPedalStream },
    { "image_check", fuzz::runImageCheck },
};

/** Every file of a target's checked-in corpus: the generated seeds and the
    inputs that once broke a rule (regression-*), replayed through the same
    target code as under libFuzzer, built here without it. */
class FuzzCorpus : public ::testing::TestWithParam<Target>
{
};

void PrintTo (const Target& t, std::ostream* os)
{
    *os << t.name;
}

TEST_P (FuzzCorpus, EveryInputKeepsEveryRule)
{
    const auto& target = GetParam();
    const auto dir = juce::File (ROVA_FUZZ_CORPUS_DIR).getChildFile (target.name);
    auto files = dir.findChildFiles (juce::File::findFiles, false);
    files.sort();

    // An empty or missing corpus would make this pass without running anything.
    ASSERT_GE (files.size(), 3) << "corpus of " << target.name << " missing or nearly empty: " << dir.getFullPathName();

    for (const auto& file : files)
    {
        juce::MemoryBlock input;
        ASSERT_TRUE (file.loadFileAsData (input)) << file.getFullPathName();

        try
        {
            target.run (static_cast<const std::uint8_t*> (input.getData()), input.getSize());
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << "fuzz target " << target.name << ", input " << file.getFileName() << ": " << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Targets, FuzzCorpus, ::testing::ValuesIn (targets), [] (const auto& info)
                          { return std::string (info.param.name); });
} // namespace
