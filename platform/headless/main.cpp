// The system entry of the headless build: a patient user who reads each box
// for half a second, then presses Exit; the trace goes to standard output.
#include <unistd.h>

#include "platform/core/entry.h"
#include "session.h"

int main()
{
    headless::Script script;
    script.Dismiss("", 500).ClickAt(3000, "Exit");
    headless::Prepare(script, STDOUT_FILENO);
    int status = RunProgram(backend::CreateBackend(), ProgramMain);
    headless::Finish(status, "return");
    return status;
}
