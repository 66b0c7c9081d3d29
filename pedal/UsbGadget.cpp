#include "pedal/UsbGadget.h"

namespace pedal
{
UsbGadget::UsbGadget (Files& f, juce::String gadgetsDir, juce::String nameToUse)
    : files (f)
    , name (std::move (nameToUse))
    , path (gadgetsDir.trimCharactersAtEnd ("/") + "/" + name)
{
}

juce::String UsbGadget::getCardId() const
{
    return name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").substring (0, 15);
}

bool UsbGadget::step (bool ok, const juce::String& what)
{
    // Only the first failure is recorded, as later ones often follow from it. lastError is read at
    // once, before another file operation can replace it.
    if (! ok && error.isEmpty())
        error = what + ": " + files.lastError();

    return ok;
}

bool UsbGadget::create (const juce::String& product)
{
    error = {};

    if (files.exists (path) && ! remove())
        return false;

    error = {};
    // configfs fills each new folder with its attributes: only the values
    // that differ from the kernel's defaults are written.
    return step (files.makeDirectory (path), "cannot make " + path)
           && step (files.write (path + "/idVendor", vendorId), "idVendor")
           && step (files.write (path + "/idProduct", productId), "idProduct")
           && step (files.write (path + "/bcdDevice", "0x0100"), "bcdDevice")
           && step (files.write (path + "/bcdUSB", "0x0200"), "bcdUSB")
           && step (files.makeDirectory (strings()), "cannot make " + strings())
           && step (files.write (strings() + "/manufacturer", manufacturer), "manufacturer")
           && step (files.write (strings() + "/product", product), "product")
           && step (files.write (strings() + "/serialnumber", "0001"), "serialnumber")
           && step (files.makeDirectory (config()), "cannot make " + config())
           && step (files.makeDirectory (config() + "/strings/0x409"), "cannot make the configuration's strings")
           && step (files.write (config() + "/strings/0x409/configuration", "MIDI"), "configuration")
           && step (files.write (config() + "/MaxPower", "100"), "MaxPower")
           // The MIDI function; without a usb_f_midi module this is where it fails.
           && step (files.makeDirectory (function()), "cannot make " + function())
           && step (files.write (function() + "/in_ports", "1"), "in_ports")
           && step (files.write (function() + "/out_ports", "1"), "out_ports")
           && step (files.write (function() + "/id", getCardId()), "id")
           && step (files.makeLink (function(), config() + "/" + functionName), "cannot put the MIDI function into the configuration");
}

bool UsbGadget::bind (const juce::String& udc)
{
    error = {};
    return step (files.write (path + "/UDC", udc), "cannot bind to " + udc);
}

bool UsbGadget::isBound() const
{
    return files.read (path + "/UDC").trim().isNotEmpty();
}

bool UsbGadget::unbind()
{
    error = {};

    if (! files.exists (path) || ! isBound())
        return true;

    // The newline that write adds is what reaches the kernel here: a line without a controller's
    // name unbinds.
    return step (files.write (path + "/UDC", ""), "cannot unbind");
}

bool UsbGadget::setProduct (const juce::String& product)
{
    error = {};
    // A host reads this string when it enumerates the device, so a new name shows after the next
    // bind.
    return step (files.write (strings() + "/product", product), "cannot rename the product");
}

bool UsbGadget::remove()
{
    error = {};

    if (! files.exists (path))
        return true;

    bool ok = unbind();

    // Children before parents; the link before the function it points at.
    for (const auto& p : { config() + "/" + functionName,
                           config() + "/strings/0x409",
                           config(),
                           function(),
                           strings(),
                           path })
        if (files.exists (p))
            ok = step (files.remove (p), "cannot remove " + p) && ok;

    return ok;
}
int UsbGadget::findCard (const juce::String& procAsoundCards, const juce::String& cardId)
{
    // " 2 [rova38         ]: MIDI Gadget - f_midi": number, [id], driver - short name.
    for (const auto& line : juce::StringArray::fromLines (procAsoundCards))
    {
        const auto number = line.upToFirstOccurrenceOf ("[", false, false).trim();
        const auto id = line.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false).trim();

        if (number.isNotEmpty() && number.containsOnly ("0123456789") && line.contains ("]:") && id == cardId)
            return number.getIntValue();
    }

    return -1;
}
} // namespace pedal
