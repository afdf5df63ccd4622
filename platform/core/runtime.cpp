/*
 * Ends the process through the running Application's backend, or directly when there is none.
 */
#include "runtime.h"

#include <cstdlib>

#include "application.h"

namespace rtl {

void _exit(int status)
{
    if (Application != nullptr)
        Application->CallBackend([status](backend::Backend& system) { system.ExitProcessNow(status); });
    std::_Exit(status);
}

}  // namespace rtl
