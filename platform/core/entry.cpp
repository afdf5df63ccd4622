#include "entry.h"

#include "application.h"

int RunProgram(std::unique_ptr<backend::Backend> backend)
{
    TApplication application(std::move(backend));
    return ProgramMain();
}
