// What of Qt's own messages reaches the terminal, and what the program does
// when Qt reports that the X server or the compositor has gone.
#pragma once

#include <xcb/xcb.h>

namespace qtui {

// Routes Qt's messages through the program's handler. A program started
// from a desktop has no one to read Qt's advice on the environment, so a
// release build (one compiled with NDEBUG) keeps debug, info and warning
// messages off the terminal; a debug build shows them as Qt would. Critical
// and fatal messages always get through.
void InstallMessageHandler();

// The X connection Qt runs on, or nullptr once it is closed. When it breaks,
// Qt says so and then calls exit() with the widgets still alive on the
// stack; the handler ends the process first, with one line of its own.
// Qt's Wayland plugin does the same when the compositor goes, which the
// handler learns from the connection the Wayland check left open.
void WatchDisplayConnection(xcb_connection_t* connection);

// Ends the process for a lost display: the program's one line, status 1.
// Only system calls, so it may run anywhere, a signal handler included.
[[noreturn]] void EndForLostDisplay();

}  // namespace qtui
