#pragma once

#include <juce_core/juce_core.h>

namespace pedal
{
/**
    The pedal's USB side as a Linux USB gadget made through configfs: one
    configuration with the MIDI function (one cable in, one out), vendor
    "Rova", the product name that the host's USB audio driver turns into the
    port name ("Rova38 boot" becomes "Rova38 boot MIDI 1"). Binding it to a
    device controller is plugging the cable in; unbinding is pulling it.

    The writes go through Files, so that tests can watch them on a fake tree;
    ConfigFsFiles is the real one.

    Threads: one at a time.
*/
class UsbGadget
{
public:
    /** The few file operations configfs needs. Paths are absolute. */
    class Files
    {
    public:
        virtual ~Files() = default;
        virtual bool exists (const juce::String& path) const = 0;
        virtual bool makeDirectory (const juce::String& path) = 0;
        /** Writes text plus a newline, as one write, as echo does. */
        virtual bool write (const juce::String& path, const juce::String& text) = 0;
        virtual juce::String read (const juce::String& path) const = 0;
        virtual bool makeLink (const juce::String& target, const juce::String& linkPath) = 0;
        /** Removes a link or an (in configfs terms) empty directory. */
        virtual bool remove (const juce::String& path) = 0;
        /** The last failure in words (errno's text on Linux). */
        virtual juce::String lastError() const = 0;
    };

    /** gadgetsDir: configfs's usb_gadget folder; name: this gadget's folder in it. */
    UsbGadget (Files& files, juce::String gadgetsDir, juce::String name = "rova38");

    /** Makes the gadget with this product name, unbound. A gadget of the same
        name left behind (by a run that was killed) is removed first. */
    bool create (const juce::String& product);

    /** Plugs the cable in. */
    bool bind (const juce::String& udc);
    /** Pulls the cable; true if it was out already. */
    bool unbind();
    bool isBound() const;
    bool setProduct (const juce::String& product);

    /** Unbinds and removes everything create made; true if nothing is left.
        Safe to call when there is nothing. */
    bool remove();

    /** The id that the MIDI function gives the gadget's own sound card
        (the pedal's end of the cable): the gadget's name in letters and
        digits, as ALSA takes an id (15 at most). */
    juce::String getCardId() const;

    /** The number of the sound card with this id, from the text of
        /proc/asound/cards, or -1. Found by its id, never by place or driver:
        the host's cards come and go around it, and a second pedal's gadget
        has a card of the same driver. */
    static int findCard (const juce::String& procAsoundCards, const juce::String& cardId);

    juce::String getPath() const { return path; }
    /** What the last failed step was and why. */
    juce::String getError() const { return error; }

    /** Values written into the gadget. */
    static constexpr const char* vendorId = "0x1209"; // pid.codes' test range
    static constexpr const char* productId = "0x0001";
    static constexpr const char* manufacturer = "Rova";
    static constexpr const char* functionName = "midi.usb0";

private:
    bool step (bool ok, const juce::String& what);
    juce::String strings() const { return path + "/strings/0x409"; }
    juce::String config() const { return path + "/configs/c.1"; }
    juce::String function() const { return path + "/functions/" + functionName; }

    Files& files;
    const juce::String name;
    const juce::String path;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UsbGadget)
};
} // namespace pedal
