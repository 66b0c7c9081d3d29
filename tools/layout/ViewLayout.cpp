// Writes where the main window's widgets sit, as the updater lays them out,
// as a file that bash sources: the system tests click the update button and
// read the progress bar's colours at these places in pictures of the real
// window, so they follow the view instead of keeping a copy of it.
//
//   rova_view_layout FILE
//
// Each value is "x y width height" in the window's content, the button's
// centre "x y".

#include "view/UpdaterLayout.h"

#include <fstream>
#include <iostream>

namespace
{
std::string rectangle (const juce::Rectangle<int>& r)
{
    return std::to_string (r.getX()) + " " + std::to_string (r.getY()) + " "
           + std::to_string (r.getWidth()) + " " + std::to_string (r.getHeight());
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: rova_view_layout FILE\n";
        return 2;
    }

    const view::UpdaterLayout layout;
    std::ofstream out (argv[1]);
    out << "# The updater's main window, in its content's pixels (x y width height);\n"
        << "# written by rova_view_layout from the view's own layout at build time.\n"
        << "ROVA_VIEW_CONTENT=\"" << view::UpdaterLayout::contentWidth << " " << view::UpdaterLayout::contentHeight << "\"\n"
        << "ROVA_VIEW_DESCRIPTION=\"" << rectangle (layout.description) << "\"\n"
        << "ROVA_VIEW_HELP_BUTTON=\"" << rectangle (layout.helpButton) << "\"\n"
        << "ROVA_VIEW_DEVICE=\"" << rectangle (layout.device) << "\"\n"
        << "ROVA_VIEW_STATUS=\"" << rectangle (layout.status) << "\"\n"
        << "ROVA_VIEW_UPDATE_BUTTON=\"" << rectangle (layout.updateButton) << "\"\n"
        << "ROVA_VIEW_UPDATE_BUTTON_CENTRE=\"" << layout.updateButton.getCentreX() << " " << layout.updateButton.getCentreY() << "\"\n"
        << "ROVA_VIEW_PROGRESS_BAR=\"" << rectangle (layout.progressBar) << "\"\n";
    out.close();

    if (! out)
    {
        std::cerr << "rova_view_layout: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
