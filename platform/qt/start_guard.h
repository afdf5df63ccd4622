// What a display lost while the toolkit connects to it must not do: end the
// program by a signal, where a crash reporter would see it.
#pragma once

#include "platform/qt/display_driver.h"

namespace qtui {

// From now on a write to a connection whose other end has gone (the X
// server's, a closed pipe for a terminal) fails with EPIPE, which the writer
// handles, instead of ending the process by SIGPIPE. A handler that does
// nothing, not SIG_IGN: what the process may ever start does not inherit it.
void KeepBrokenPipesFromKilling();

// While it lives, the toolkit connects to the display: Qt 6.4 can crash or
// abort in there on a connection that broke half-way (a null reply read in
// QXcbBasicConnection, "no Qt platform plugin could be initialized"). A
// crash or an abort while the display is found gone ends the process as a
// lost display does, with its one line and status 1; any other crash stays
// what it is, and the handlers are put back as they were.
class ToolkitStartGuard {
public:
    explicit ToolkitStartGuard(const DisplayDriver& display);
    ~ToolkitStartGuard();
    ToolkitStartGuard(const ToolkitStartGuard&) = delete;
    ToolkitStartGuard& operator=(const ToolkitStartGuard&) = delete;
};

}  // namespace qtui
