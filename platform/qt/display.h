// The X server's density and the program's own path.
#pragma once

#include <optional>
#include <string>

namespace qtui {

// Full path of the running program file.
std::string ProgramPath();
// The file name of the running program, as the user would type it.
std::string ProgramName();

// Pixels per inch of the default screen, as desktop programs read it.
int DensityOfDefaultScreen();

// The density the last Xft.dpi entry of X resources text gives, if usable.
std::optional<int> XftDpi(const std::string& resources);

}  // namespace qtui
