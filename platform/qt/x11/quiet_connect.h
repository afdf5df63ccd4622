// Opening an X connection without libxcb writing on the terminal.
#pragma once

#include <xcb/xcb.h>

#include <string>

namespace qtui {

// xcb_connect, except that when the server refuses the connection, the
// reason it gives (which libxcb would write straight to standard error) is
// put in refusal instead, one line without its newline. Call it only while
// no other thread writes to standard error.
xcb_connection_t* ConnectQuietly(const char* display, int* screen, std::string* refusal);

}  // namespace qtui
