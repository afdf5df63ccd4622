// The running program's own file.
#pragma once

#include <string>

namespace qtui {

// Full path of the running program file.
std::string ProgramPath();
// The file name of the running program, as the user would type it.
std::string ProgramName();

}  // namespace qtui
