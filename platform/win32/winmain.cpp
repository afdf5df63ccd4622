// The system entry of the Windows build.
#include <windows.h>

#include "platform/core/entry.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // Declared before any window or device context exists: the program then
    // sees the screen's real density and sizes its window by its own rule,
    // instead of being drawn at 96 dpi and stretched by the system. The
    // manifest (resources/galejo.manifest) says the same to the loader; the
    // call holds where that part of a manifest is not read.
    SetProcessDPIAware();
    return RunProgram(backend::CreateBackend(), ProgramMain);
}
