// The Wayland compositor the program runs on when no X server can be opened.
#pragma once

#include <string>

namespace qtui {

// Connects to the compositor named by WAYLAND_DISPLAY (wayland-0 without
// it) and asks it for its globals. An empty string when that worked, else
// what is wrong, in a few words naming the display. A second, bare
// connection stays open, so that the loss of the compositor can be seen
// later whatever Qt does with its own; libwayland's own complaints stay off
// the terminal.
std::string WaylandProblem();

// The display as the user knows it: WAYLAND_DISPLAY, or wayland-0.
std::string WaylandDisplayName();

// Drops every QT_WAYLAND_ setting from the environment: none of them may
// pick another shell, frame, density or buffer path than the program's.
// Then tells Qt to load no client buffer integration: widgets draw into
// shared memory, and the default one loads EGL and the GPU's driver (some
// 50 MiB) for surfaces that never use them.
void ForgetWaylandSettings();

// Whether the compositor offers to draw window frames itself.
bool CompositorDrawsFrames();

// What the compositor reported for its first output: logical pixels per
// physical inch, or 0 when it gave no physical size.
double ReportedOutputDensity();

// The rule ReportedOutputDensity applies to an output's report: its width
// in logical pixels (logicalWidth from xdg-output when above 0, else the
// current mode's over the integer scale) over its physical width; 0 without
// a physical width or any pixels.
double LogicalOutputDensity(int modePixels, int scale, int logicalWidth, int millimetres);

// True when the compositor has hung up the connection WaylandProblem left
// open: it has gone. With ask, a connection not yet hung up is put to the
// test with a round trip (half a second at most); without, nothing is sent
// or read. Safe from any thread and inside a message handler.
bool CompositorLost(bool ask);

}  // namespace qtui
