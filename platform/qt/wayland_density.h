// Pixels per inch on a Wayland desktop, as the core means them.
#pragma once

#include <optional>
#include <string>

namespace qtui {

// The density the window is scaled for on Wayland: the Xft.dpi the user's
// X resources publish, else what the compositor reported for the output
// at the check (its logical pixels over its physical size), else 96. A
// value outside 32..960 counts as not reported.
int WaylandDensity();

// The rule on its own: xftDpi from the X resources file, outputDpi from
// the compositor (0 or less when it reported no physical size).
int WaylandDensityOf(std::optional<int> xftDpi, double outputDpi);

}  // namespace qtui
