// The runtime library's process control.
#pragma once

namespace rtl {

// Ends the process at once with status: no event is handled after it, no
// window is closed or destroyed, no destructor or exit handler runs.
[[noreturn]] void _exit(int status);

}  // namespace rtl
