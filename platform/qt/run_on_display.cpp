#include "run_on_display.h"

#include <cstdio>
#include <memory>
#include <string>

#include "backend.h"
#include "platform/core/entry.h"
#include "platform/qt/wayland/driver.h"
#include "platform/qt/x11/driver.h"
#include "program_path.h"
#include "standard_streams.h"
#include "platform/linux/ending/floors.h"
#include "platform/linux/ending/signals.h"

namespace qtui {

namespace {

// The one place the display system is chosen. X11 first: only there does
// the window's place on the screen hold.
std::shared_ptr<DisplayDriver> OpenDisplay()
{
    std::string x11Problem;
    if (std::shared_ptr<DisplayDriver> x11 = X11Driver::Open(&x11Problem)) return x11;
    std::string waylandProblem;
    if (std::shared_ptr<DisplayDriver> wayland = WaylandDriver::Open(&waylandProblem)) return wayland;
    std::fprintf(stderr, "%s: %s; %s\n", ProgramName().c_str(), x11Problem.c_str(), waylandProblem.c_str());
    return nullptr;
}

}  // namespace

int RunOnDisplay(int (*programMain)(), const BackendWrapper& wrap)
{
    OpenClosedStandardStreams();
    // Before anything is made that the end must remove.
    ending::HandleEndingSignals();
    if (std::string shortOf = ending::WhatRunsShort(); !shortOf.empty()) {
        std::fprintf(stderr, "%s: %s\n", ProgramName().c_str(), shortOf.c_str());
        return 1;
    }
    std::shared_ptr<DisplayDriver> display = OpenDisplay();
    if (!display) return 1;
    std::unique_ptr<backend::Backend> real = MakeBackend(std::move(display));
    return RunProgram(wrap ? wrap(std::move(real)) : std::move(real), programMain);
}

}  // namespace qtui
