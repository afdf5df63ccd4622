// The system entry of the web build: the page calls main once its files are
// loaded. main returns while the program still runs, its stack parked in the
// loop until the page has events for it (backend.cpp).
#include "page.h"
#include "platform/core/entry.h"

int main()
{
    int status = RunProgram(backend::CreateBackend(), ProgramMain);
    galejo_end(status);
    return status;
}
