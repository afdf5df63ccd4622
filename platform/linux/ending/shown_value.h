// A value the user gave (an environment variable, a name), as the
// program's one line may show it: on one line, with nothing a terminal
// would take for a command, and not longer than a line should be.
#pragma once

#include <string>

namespace ending {

// Control characters (C0, DEL, and C1 whether raw or UTF-8) and the
// backslash written as C escapes (\n, \t, \e, \\, \xNN), other bytes as
// they are; a value longer than kShownBytes cut there, with "..." and its
// full length after it.
inline constexpr size_t kShownBytes = 200;
std::string ShownValue(const std::string& value);

}  // namespace ending
