// The way into a program on the Qt backend, for the system entry and for the
// test and measuring programs that wrap the real backend.
#pragma once

#include <functional>
#include <memory>

#include "platform/core/backend.h"

namespace qtui {

// Takes the real backend and gives back the one the program runs on.
using BackendWrapper = std::function<std::unique_ptr<backend::Backend>(std::unique_ptr<backend::Backend>)>;

// Toolkits abort with a flood of messages when the X server is missing, so
// the display is checked first, and without one a Wayland compositor.
// Without either, prints a single line naming both and returns 1; else runs programMain on the backend made for that display
// (wrapped by wrap, if given) and returns its status.
int RunOnDisplay(int (*programMain)(), const BackendWrapper& wrap = nullptr);

}  // namespace qtui
