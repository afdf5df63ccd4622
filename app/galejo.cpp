// The program's entry: create the window, run until it is closed.
#include "platform/core/classlib.h"
#include "ui/Unit1.h"

int ProgramMain()
{
    try {
        Application->Initialize();
        Application->CreateForm(&Form1);
        Application->Run();
    } catch (Exception& exception) {
        // The library hands every failure below it over as an Exception
        // with its message, as HandleEvent shows one in a handler.
        Application->ShowException(&exception);
        return 1;
    } catch (...) {
        try {
            throw Exception("");
        } catch (Exception& exception) {
            Application->ShowException(&exception);
        }
        return 1;
    }
    return 0;
}
