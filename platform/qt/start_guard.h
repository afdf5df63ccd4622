// What a display lost while the toolkit connects to it must not do: end the
// program by a signal, where a crash reporter would see it.
#pragma once

namespace qtui {

// From now on a write to a connection whose other end has gone (the X
// server's, a closed pipe for a terminal) fails with EPIPE, which the writer
// handles, instead of ending the process by SIGPIPE. A handler that does
// nothing, not SIG_IGN: what the process may ever start does not inherit it.
void KeepBrokenPipesFromKilling();

// The X connection the display check opened, kept until the toolkit has one
// of its own (or -1 to stop): until then a server gone is seen hanging up
// there, as the toolkit's own connection cannot yet be asked.
void WatchCheckedConnection(int fd);

// Whether the watched check connection has been hung up, waiting up to
// waitMs for it: a dying server closes its clients' connections one after
// the other. Only system calls, so it may run in a signal handler.
bool CheckedConnectionHungUp(int waitMs);

// While it lives, the toolkit connects to the display: Qt 6.4 can crash or
// abort in there on a connection that broke half-way (a null reply read in
// QXcbBasicConnection, "no Qt platform plugin could be initialized"), and
// Xlib, while Qt opens its display, prints a sentence of its own and calls
// exit(). A crash or an abort while the display is found gone, and Xlib's
// broken connection, end the process as a lost display does, with its one
// line and status 1; any other crash stays what it is, and the handlers are
// put back as they were.
class ToolkitStartGuard {
public:
    ToolkitStartGuard();
    ~ToolkitStartGuard();
    ToolkitStartGuard(const ToolkitStartGuard&) = delete;
    ToolkitStartGuard& operator=(const ToolkitStartGuard&) = delete;
};

}  // namespace qtui
