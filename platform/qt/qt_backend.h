// What the Qt build offers its system entries besides backend::CreateBackend.
#pragma once

#include <QString>

#include <string>

namespace qtui {

// The core's texts are Windows-1252 bytes; Qt wants Unicode.
QString FromCodePage(const std::string& bytes);

// The file name of the running program, as the user would type it.
std::string ProgramName();

// Toolkits abort with a flood of messages when the X server is missing, so
// the entry checks it first. Returns an empty string when the display can be
// opened, else the one line to print.
std::string DisplayProblem();

}  // namespace qtui
