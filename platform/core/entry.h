// How a program plugs into the class library.
#pragma once

#include <memory>

#include "backend.h"

// The program's own entry steps, written once for every system. The core
// never calls it by name: each system entry (main, WinMain) hands it to
// RunProgram, so a program built on the library can bring an entry of its own.
int ProgramMain();

// Creates Application on the given backend, runs programMain and destroys
// Application with everything it owns; returns programMain's status.
int RunProgram(std::unique_ptr<backend::Backend> backend, int (*programMain)());
