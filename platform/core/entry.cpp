/*
 * A stack object spans programMain's run, so the application outlives every step in it.
 */
#include "entry.h"

#include "application.h"

int RunProgram(std::unique_ptr<backend::Backend> backend, int (*programMain)())
{
    TApplication application(std::move(backend));
    return programMain();
}
