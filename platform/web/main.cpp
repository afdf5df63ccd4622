// The system entry of the web build: the page calls main once its files are
// loaded. That call comes back to the page as soon as the program first waits
// for an event; the program's own stack stays parked in its loop meanwhile
// (backend.cpp), and main returns only when the window has been closed.
#include "page.h"
#include "platform/core/entry.h"

int main()
{
    int status = RunProgram(backend::CreateBackend(), ProgramMain);
    galejo_end(status);
    return status;
}
