#include "run_on_display.h"

#include <cstdio>
#include <optional>
#include <string>

#include "backend.h"
#include "platform/qt/x11/display.h"
#include "platform/core/entry.h"
#include "program_path.h"
#include "standard_streams.h"
#include "start_guard.h"
#include "platform/qt/wayland/display.h"

namespace qtui {

int RunOnDisplay(int (*programMain)(), const BackendWrapper& wrap)
{
    OpenClosedStandardStreams();
    KeepBrokenPipesFromKilling();
    // X11 first: only there does the window's place on the screen hold.
    std::string problem;
    std::optional<CheckedDisplay> display = CheckedDisplay::Open(&problem);
    if (!display) {
        std::string wayland = WaylandProblem();
        if (!wayland.empty()) {
            std::fprintf(stderr, "%s: %s; %s\n", ProgramName().c_str(), problem.c_str(), wayland.c_str());
            return 1;
        }
    }
    std::unique_ptr<backend::Backend> real = MakeBackend(std::move(display));
    return RunProgram(wrap ? wrap(std::move(real)) : std::move(real), programMain);
}

}  // namespace qtui
