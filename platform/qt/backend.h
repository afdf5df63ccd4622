// The desktop backend: the core's window, controls, timers and boxes drawn
// with Qt Widgets on an X11 display or a Wayland compositor.
#pragma once

#include <memory>
#include <optional>

#include "platform/qt/x11/display.h"
#include "platform/core/backend.h"

namespace qtui {

// The backend for the display the entry checked; it reads the density from
// that display and closes it before Qt opens its own connection. Without an
// X display, the backend runs on the compositor WaylandProblem found.
std::unique_ptr<backend::Backend> MakeBackend(std::optional<CheckedDisplay> x11);

}  // namespace qtui
