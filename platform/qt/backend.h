// The desktop backend: the core's window, controls, timers and boxes drawn
// with Qt Widgets on an X11 display.
#pragma once

#include <memory>

#include "display.h"
#include "platform/core/backend.h"

namespace qtui {

// The backend for the display the entry checked; it reads the density from
// that display and closes it before Qt opens its own connection.
std::unique_ptr<backend::Backend> MakeBackend(CheckedDisplay display);

}  // namespace qtui
