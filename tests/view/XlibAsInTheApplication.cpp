// The shipped updater is a JUCE application, and JUCE sets Xlib up for such a
// program: thread support on, and an error handler that ignores errors such
// as a BadWindow about a window that the window manager still reports after
// JUCE has replaced it (switching to the native title bar does that). The
// test program only holds a ScopedJuceInitialiser_GUI, for which JUCE leaves
// Xlib alone, and Xlib's own handler ends the process on the first error. This
// gives the tests the application's setting, before anything opens a display.

#if defined(__linux__)

    #include <dlfcn.h>

namespace
{
struct XlibAsInTheApplication
{
    XlibAsInTheApplication()
    {
        auto* xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);

        if (xlib == nullptr)
            return;

        using InitThreads = int (*)();
        using ErrorHandler = int (*) (void*, void*);
        using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

        if (auto* initThreads = reinterpret_cast<InitThreads> (dlsym (xlib, "XInitThreads")))
            initThreads();

        if (auto* setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (xlib, "XSetErrorHandler")))
            setErrorHandler ([] (void*, void*)
                             { return 0; });
    }
};

const XlibAsInTheApplication xlibAsInTheApplication;
} // namespace

#endif
