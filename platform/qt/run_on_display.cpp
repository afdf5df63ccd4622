#include "run_on_display.h"

#include <cstdio>
#include <optional>
#include <string>

#include "backend.h"
#include "display.h"
#include "platform/core/entry.h"
#include "program_path.h"
#include "standard_streams.h"

namespace qtui {

int RunOnDisplay(int (*programMain)(), const BackendWrapper& wrap)
{
    OpenClosedStandardStreams();
    std::string problem;
    std::optional<CheckedDisplay> display = CheckedDisplay::Open(&problem);
    if (!display) {
        std::fprintf(stderr, "%s: %s\n", ProgramName().c_str(), problem.c_str());
        return 1;
    }
    std::unique_ptr<backend::Backend> real = MakeBackend(std::move(*display));
    return RunProgram(wrap ? wrap(std::move(real)) : std::move(real), programMain);
}

}  // namespace qtui
