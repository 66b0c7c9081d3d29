/*
 * Stacks the rows from the edges of earlier rectangles, so the members' declaration order matters.
 */
#include "view/UpdaterLayout.h"

namespace view
{
// At width 650 the bar ends at x 546, exactly where the update button starts.
UpdaterLayout::UpdaterLayout (const int width)
    : description (10, 15, width - 20, 50)
    , helpButton (width - 104, 2, 94, 30)
    , device (10, description.getBottom(), width - 20, 30)
    , status (10, device.getBottom(), width - 20, 30)
    , updateButton (width - 104, status.getBottom() + 40, 94, 30)
    , progressBar (10, updateButton.getY(), width - 114, 30)
{
}
} // namespace view
