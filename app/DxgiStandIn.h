#pragma once

#include <juce_core/juce_core.h>

#if JUCE_WINDOWS
    #include <dxgi.h>

/**
    What JUCE's windows get from DXGI when DXGI has nothing to give.

    JUCE 7.0.5 hands each window's repaints to its monitor's vertical blank,
    which it learns from DXGI: it asks for a factory and walks its adapters
    and outputs without checking that the factory exists. Where DXGI cannot
    be started (no display driver, a session without a desktop, Wine without
    an X server), the updater crashed as it made its window; where a factory
    has no adapter, no window would ever repaint.

    The link routes JUCE's call to CreateDXGIFactory through createFactory
    (see the --wrap option beside rova_core). A factory that works is handed
    on untouched; in place of a missing or empty one comes a stand-in with
    one adapter and one output per monitor of the desktop, whose vertical
    blank is a 60 Hz clock. The window then repaints as it would with a
    driver, and the run goes on to its own verdict.

    Threads: whichever thread asks for a factory (JUCE's message thread);
    the stand-in's outputs are waited on by JUCE's vertical-blank threads.
*/
class DxgiStandIn
{
public:
    DxgiStandIn() = delete;

    using CreateFactory = HRESULT (WINAPI*) (REFIID, void**);

    /** Asks real for a factory; when it fails, gives nothing, or gives one
        without an adapter, puts the stand-in in *factory instead and
        returns S_OK. */
    static HRESULT createFactory (CreateFactory real, REFIID iid, void** factory);

    /** The stand-in's vertical blank, in milliseconds. */
    static constexpr int blankPeriodMs = 16;
};
#endif
