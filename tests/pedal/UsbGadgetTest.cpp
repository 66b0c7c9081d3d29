#include "pedal/UsbGadget.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

namespace
{
using pedal::UsbGadget;

/** A configfs tree in memory, with the rules that matter here: a folder can
    only be made in an existing one, and a new gadget comes with its default
    groups (strings, configs, functions), a new configuration with its
    strings; an attribute is only written in an existing folder; a folder is
    only removed once no folder or link of the user's is left in it (its
    attributes and default groups go with it); a folder or link that is
    there cannot be made again. Writing a controller's name into UDC binds; a bind while bound is
    refused, as the kernel refuses it (EBUSY). */
class FakeConfigFs : public UsbGadget::Files
{
public:
    std::set<juce::String> folders { "/cfg", "/cfg/usb_gadget" };
    // The subset of folders that makeDirectory added on its own. remove refuses to take one away
    // directly and does not count one as a reason to keep its parent.
    std::set<juce::String> defaultGroups;
    std::map<juce::String, juce::String> values;
    std::map<juce::String, juce::String> links; // link -> target
    std::vector<juce::String> log; // every change, in order
    juce::String failWriteTo; // a write to this path fails
    juce::String why;

    static juce::String parentOf (const juce::String& p) { return p.upToLastOccurrenceOf ("/", false, false); }

    bool exists (const juce::String& p) const override { return folders.count (p) > 0 || links.count (p) > 0 || values.count (p) > 0; }

    bool makeDirectory (const juce::String& p) override
    {
        if (exists (p) || folders.count (parentOf (p)) == 0)
            return refuse ("mkdir " + p);

        folders.insert (p);
        log.push_back ("mkdir " + p);

        const auto parent = parentOf (p);
        // A path directly under usb_gadget is a gadget. For .../rova38/configs/c.1 the parent is
        // .../rova38/configs, and two levels above that lies /cfg/usb_gadget, which marks a
        // configuration. Other folders, such as a language folder under strings, get no groups.
        const auto groups = parent == "/cfg/usb_gadget"                                                         ? juce::StringArray { "strings", "configs", "functions" }
                            : parentOf (parentOf (parent)) == "/cfg/usb_gadget" && parent.endsWith ("/configs") ? juce::StringArray { "strings" }
                                                                                                                : juce::StringArray();

        for (const auto& group : groups)
        {
            // Not logged, since the caller did not ask for it.
            folders.insert (p + "/" + group);
            defaultGroups.insert (p + "/" + group);
        }

        return true;
    }

    bool write (const juce::String& p, const juce::String& text) override
    {
        if (p == failWriteTo || folders.count (parentOf (p)) == 0)
            return refuse ("write " + p);

        // Stored text ends in a newline, so a released UDC holds just that and has to be trimmed
        // before it counts as unbound. Writing an empty text passes here even while bound; that is
        // how a gadget is released.
        if (p.endsWith ("/UDC") && text.isNotEmpty() && values[p].trim().isNotEmpty())
            return refuse ("bind while bound");

        // The added newline obliges callers to trim what they read back; the log gets the text
        // without it.
        values[p] = text + "\n";
        log.push_back ("write " + p + " = " + text);
        return true;
    }

    juce::String read (const juce::String& p) const override
    {
        const auto v = values.find (p);
        return v == values.end() ? juce::String() : v->second;
    }

    bool makeLink (const juce::String& target, const juce::String& linkPath) override
    {
        if (exists (linkPath) || folders.count (target) == 0 || folders.count (parentOf (linkPath)) == 0)
            return refuse ("link " + linkPath);

        links[linkPath] = target;
        log.push_back ("link " + linkPath + " -> " + target);
        return true;
    }

    bool remove (const juce::String& p) override
    {
        if (links.erase (p) > 0)
        {
            log.push_back ("remove " + p);
            return true;
        }

        if (folders.count (p) == 0)
            return refuse ("remove " + p);

        if (defaultGroups.count (p) > 0)
            return refuse ("remove " + p + ": a default group");

        for (const auto& f : folders)
            if (parentOf (f) == p && defaultGroups.count (f) == 0)
                return refuse ("remove " + p + ": has folders");

        for (const auto& f : folders)
            if (parentOf (f) == p)
                for (auto v = values.begin(); v != values.end();)
                    v = parentOf (v->first) == f ? values.erase (v) : std::next (v);

        // Only default groups can still lie directly in p here. The name is erased from
        // defaultGroups first, because *f is no longer valid once folders.erase (f) has run; that
        // call then yields the next iterator.
        for (auto f = folders.begin(); f != folders.end();)
            f = parentOf (*f) == p ? (defaultGroups.erase (*f), folders.erase (f)) : std::next (f);

        for (const auto& l : links)
            if (parentOf (l.first) == p || l.second == p)
                return refuse ("remove " + p + ": linked");

        folders.erase (p);

        for (auto v = values.begin(); v != values.end();)
            v = parentOf (v->first) == p ? values.erase (v) : std::next (v);

        log.push_back ("remove " + p);
        return true;
    }

    juce::String lastError() const override { return why; }

    juce::String value (const juce::String& p) const { return read (p).trimEnd(); }

    // Finds the first match only: an entry logged twice counts at its earliest place, and -1 means
    // it was never logged.
    int indexOf (const juce::String& entry) const
    {
        const auto it = std::find (log.begin(), log.end(), entry);
        return it == log.end() ? -1 : static_cast<int> (it - log.begin());
    }

private:
    // Returns false so that a caller can record the reason and fail in one statement.
    bool refuse (const juce::String& what)
    {
        why = "refused: " + what;
        return false;
    }
};

const juce::String g = "/cfg/usb_gadget/rova38";

TEST (UsbGadget, CreateMakesAMidiGadgetWithOneCableEachWayUnderTheProductName)
{
    FakeConfigFs fs;
    // The trailing slash must not end up doubled: the paths below are looked up as exact strings.
    UsbGadget gadget (fs, "/cfg/usb_gadget/");
    ASSERT_TRUE (gadget.create ("Rova38 boot")) << gadget.getError();

    EXPECT_EQ (gadget.getPath(), g);
    EXPECT_EQ (fs.value (g + "/idVendor"), "0x1209");
    EXPECT_EQ (fs.value (g + "/idProduct"), "0x0001");
    EXPECT_EQ (fs.value (g + "/strings/0x409/manufacturer"), "Rova");
    EXPECT_EQ (fs.value (g + "/strings/0x409/product"), "Rova38 boot");
    EXPECT_EQ (fs.value (g + "/functions/midi.usb0/in_ports"), "1");
    EXPECT_EQ (fs.value (g + "/functions/midi.usb0/out_ports"), "1");
    EXPECT_EQ (fs.links[g + "/configs/c.1/midi.usb0"], g + "/functions/midi.usb0");
    // Binding is plugging in: create leaves the cable out.
    EXPECT_FALSE (gadget.isBound());
    EXPECT_EQ (fs.value (g + "/UDC"), "");
}

TEST (UsbGadget, ARestartIsUnbindRenameBindAndTheGadgetStaysTheSame)
{
    FakeConfigFs fs;
    UsbGadget gadget (fs, "/cfg/usb_gadget");
    ASSERT_TRUE (gadget.create ("Rova38 boot"));
    ASSERT_TRUE (gadget.bind ("dummy_udc.0"));
    EXPECT_TRUE (gadget.isBound());
    // Taken with the gadget complete, so the later comparison shows that the rename added or
    // removed no folder.
    const auto folders = fs.folders;

    ASSERT_TRUE (gadget.unbind());
    ASSERT_TRUE (gadget.setProduct ("Rova38"));
    ASSERT_TRUE (gadget.bind ("dummy_udc.0")) << gadget.getError();

    EXPECT_EQ (fs.value (g + "/strings/0x409/product"), "Rova38");
    EXPECT_EQ (fs.value (g + "/UDC"), "dummy_udc.0");
    EXPECT_EQ (fs.folders, folders);
    // The release is logged as a write with nothing after the equals sign. It has to come before
    // the new name, because a host reads the product string when the device appears.
    EXPECT_LT (fs.indexOf ("write " + g + "/UDC = "), fs.indexOf ("write " + g + "/strings/0x409/product = Rova38"));
    // Unbinding a gadget that is not bound writes nothing.
    ASSERT_TRUE (gadget.unbind());
    const auto writes = fs.log.size();
    EXPECT_TRUE (gadget.unbind());
    EXPECT_EQ (fs.log.size(), writes);
}

TEST (UsbGadget, RemoveUnbindsFirstAndLeavesNothingBehind)
{
    FakeConfigFs fs;
    const auto before = fs.folders;
    UsbGadget gadget (fs, "/cfg/usb_gadget");
    ASSERT_TRUE (gadget.create ("Rova38 boot"));
    ASSERT_TRUE (gadget.bind ("dummy_udc.0"));

    ASSERT_TRUE (gadget.remove()) << gadget.getError() << " / " << fs.lastError();
    EXPECT_EQ (fs.folders, before);
    EXPECT_TRUE (fs.links.empty());
    EXPECT_LT (fs.indexOf ("write " + g + "/UDC = "), fs.indexOf ("remove " + g + "/configs/c.1/midi.usb0"));
    // Nothing there: nothing to do, and that is fine.
    EXPECT_TRUE (gadget.remove());
}

TEST (UsbGadget, AGadgetLeftBoundByAKilledRunIsReplaced)
{
    FakeConfigFs fs;
    {
        UsbGadget killed (fs, "/cfg/usb_gadget");
        ASSERT_TRUE (killed.create ("Rova38"));
        ASSERT_TRUE (killed.bind ("dummy_udc.0"));
    }

    UsbGadget gadget (fs, "/cfg/usb_gadget");
    // makeDirectory refuses a path that exists, so create has to clear whatever tree the first
    // object left in fs before it builds its own.
    ASSERT_TRUE (gadget.create ("Rova38 boot")) << gadget.getError();
    EXPECT_EQ (fs.value (g + "/strings/0x409/product"), "Rova38 boot");
    EXPECT_FALSE (gadget.isBound());
    // The fake refuses to bind while UDC holds a name, so success also shows that the old binding
    // was released.
    EXPECT_TRUE (gadget.bind ("dummy_udc.0")) << gadget.getError();
}

TEST (UsbGadget, FailuresSayWhichStepAndWhy)
{
    {
        // No configfs gadget folder (configfs not mounted, libcomposite missing).
        FakeConfigFs fs;
        // With the parent gone, making the gadget folder is refused; the error has to hold both
        // the failed step and the fake's reason.
        fs.folders.erase ("/cfg/usb_gadget");
        UsbGadget gadget (fs, "/cfg/usb_gadget");
        EXPECT_FALSE (gadget.create ("Rova38 boot"));
        EXPECT_TRUE (gadget.getError().contains ("cannot make " + g)) << gadget.getError();
        EXPECT_TRUE (gadget.getError().contains ("refused: mkdir")) << gadget.getError();
    }
    {
        FakeConfigFs fs;
        fs.failWriteTo = g + "/functions/midi.usb0/in_ports";
        UsbGadget gadget (fs, "/cfg/usb_gadget");
        EXPECT_FALSE (gadget.create ("Rova38 boot"));
        EXPECT_TRUE (gadget.getError().startsWith ("in_ports")) << gadget.getError();
        // -1: create stopped at the failed write and never reached the link.
        EXPECT_EQ (fs.indexOf ("link " + g + "/configs/c.1/midi.usb0 -> " + g + "/functions/midi.usb0"), -1);
    }
    {
        FakeConfigFs fs;
        UsbGadget gadget (fs, "/cfg/usb_gadget");
        ASSERT_TRUE (gadget.create ("Rova38 boot"));
        ASSERT_TRUE (gadget.bind ("dummy_udc.0"));
        EXPECT_FALSE (gadget.bind ("dummy_udc.0"));
        EXPECT_TRUE (gadget.getError().contains ("cannot bind to dummy_udc.0")) << gadget.getError();
    }
}

struct CardCase
{
    const char* name;
    // Text as in /proc/asound/cards: two lines per card, the first with number, id in brackets,
    // driver and short name, the second with the long name.
    const char* cards;
    // The number printed before the id, not the position in the list; -1 for none.
    int expected;
};

class UsbGadgetCard : public testing::TestWithParam<CardCase>
{
};

TEST_P (UsbGadgetCard, IsFoundByItsOwnIdNeverByPlaceOrDriver)
{
    FakeConfigFs fs;
    UsbGadget gadget (fs, "/cfg/usb_gadget", "rova38-4711");
    ASSERT_EQ (gadget.getCardId(), "rova384711");
    ASSERT_TRUE (gadget.create ("Rova38 boot"));
    EXPECT_EQ (fs.value ("/cfg/usb_gadget/rova38-4711/functions/midi.usb0/id"), "rova384711") << "the function names its card";
    EXPECT_EQ (UsbGadget::findCard (GetParam().cards, gadget.getCardId()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (
    ProcAsoundCards,
    UsbGadgetCard,
    testing::Values (
        CardCase { "amongVirMidiAndTheHostsCard",
                   " 0 [VirMIDI        ]: VirMIDI - Virtual MIDI\n"
                   "                      Virtual MIDI Card 1\n"
                   " 1 [rova384711     ]: MIDI Gadget - f_midi\n"
                   "                      MIDI Gadget\n"
                   " 2 [boot           ]: USB-Audio - Rova38 boot\n"
                   "                      Rova Rova38 boot at usb-dummy_hcd.0-1, full speed\n",
                   1 },
        CardCase { "afterTheHostsCard",
                   " 5 [Rova38         ]: USB-Audio - Rova38\n"
                   "                      Rova Rova38 at usb-dummy_hcd.0-1, full speed\n"
                   "12 [rova384711     ]: MIDI Gadget - f_midi\n"
                   "                      MIDI Gadget\n",
                   12 },
        // A second pedal's gadget beside this one: a card of the same
        // driver, listed first; it is not this pedal's end of the cable.
        CardCase { "besideAnotherPedalsGadget",
                   " 1 [rova384700     ]: MIDI Gadget - f_midi\n                      MIDI Gadget\n"
                   " 3 [rova384711     ]: MIDI Gadget - f_midi\n                      MIDI Gadget\n",
                   3 },
        CardCase { "onlyAnotherPedalsGadget", " 1 [rova384700     ]: MIDI Gadget - f_midi\n                      MIDI Gadget\n", -1 },
        CardCase { "aLongNameMentioningTheIdIsNotIt", " 0 [VirMIDI        ]: VirMIDI - Virtual MIDI\n                      rova384711 MIDI Gadget\n", -1 },
        CardCase { "noCards", "--- no soundcards ---\n", -1 }),
    [] (const testing::TestParamInfo<CardCase>& info)
    { return std::string (info.param.name); });
} // namespace
