// The X server's density and the program's own path.
#pragma once

#include <string>

namespace qtui {

// Full path of the running program file.
std::string ProgramPath();
// The file name of the running program, as the user would type it.
std::string ProgramName();

// Pixels per inch of the default screen, as desktop programs read it.
int DensityOfDefaultScreen();

// A text property of the default screen's root window, empty when it has
// none; read on the display check's connection while it is open.
std::string RootWindowText(const char* property);

}  // namespace qtui
