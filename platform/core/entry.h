// How a program plugs into the class library.
#pragma once

#include <memory>

#include "backend.h"

// The program's own entry steps, written once for every system.
int ProgramMain();

// Creates Application on the given backend, runs ProgramMain and destroys
// Application with everything it owns; returns ProgramMain's status.
// Each backend's system entry point (main, WinMain) calls this.
int RunProgram(std::unique_ptr<backend::Backend> backend);
