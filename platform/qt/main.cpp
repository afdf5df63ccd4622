// The system entry of the desktop build.
#include "platform/core/entry.h"
#include "run_on_display.h"

int main(int, char**)
{
    // The arguments are deliberately not looked at: nothing on the command
    // line may change what the program does.
    return qtui::RunOnDisplay(ProgramMain);
}
