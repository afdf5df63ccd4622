// Pixels per inch on a Wayland desktop, as the core means them.
#pragma once

namespace qtui {

// The density the window is scaled for on Wayland: the Xft.dpi the user's
// X resources publish, else what the compositor reported for the output
// at the check (its logical pixels over its physical size), else 96, by
// the one rule of density.h.
int WaylandDensity();

}  // namespace qtui
