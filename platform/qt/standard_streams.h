// The three standard streams, made safe to use before anything else opens a file.
#pragma once

namespace qtui {

// Points each closed standard stream at /dev/null. A program started with,
// say, its error stream closed would otherwise get the X connection as
// descriptor 2, and the first message meant for the terminal would be
// written into the X protocol.
void OpenClosedStandardStreams();

}  // namespace qtui
