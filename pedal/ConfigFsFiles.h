#pragma once

#include "pedal/UsbGadget.h"

namespace pedal
{
/**
    UsbGadget's file operations on the real configfs (Linux only; elsewhere
    every operation fails). Each attribute is written with one write call and
    its result checked: configfs reports a refused value (a bind to a busy
    controller, say) there, not at open or close.

    Threads: one at a time; it keeps the last error.
*/
class ConfigFsFiles : public UsbGadget::Files
{
public:
    bool exists (const juce::String& path) const override;
    bool makeDirectory (const juce::String& path) override;
    bool write (const juce::String& path, const juce::String& text) override;
    juce::String read (const juce::String& path) const override;
    bool makeLink (const juce::String& target, const juce::String& linkPath) override;
    bool remove (const juce::String& path) override;
    juce::String lastError() const override { return error; }

private:
    bool fail();

    juce::String error;
};
} // namespace pedal
