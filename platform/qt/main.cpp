// The system entry of the desktop build.
#include <cstdio>
#include <string>

#include "platform/core/entry.h"
#include "qt_backend.h"

int main(int, char**)
{
    // The arguments are deliberately not looked at: nothing on the command
    // line may change what the program does.
    std::string problem = qtui::DisplayProblem();
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", qtui::ProgramName().c_str(), problem.c_str());
        return 1;
    }
    return RunProgram(backend::CreateBackend());
}
