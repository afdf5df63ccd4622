// The program's end when its display has gone: one line, status 1.
#pragma once

#include <string>

namespace ending {

// The line a lost display leaves, formatted now: once the server is gone,
// every moment spent before the process ends is a chance for another
// thread to trip over the broken connection.
void SetLostDisplayLine(const std::string& line);

// Removes the files the process made, writes the line and ends the process
// with status 1. Only system calls, so it may run anywhere, a signal
// handler included; should several threads come, one line is written and
// the others wait for the end it brings.
[[noreturn]] void EndForLostDisplay();

}  // namespace ending
