// The desktop backend: the core's window, controls, timers and boxes drawn
// with Qt Widgets on the display the entry opened.
#pragma once

#include <memory>

#include "platform/core/backend.h"
#include "platform/qt/display_driver.h"

namespace qtui {

// The backend for the display the entry opened, whose driver decides
// everything that differs from one display system to the other.
std::unique_ptr<backend::Backend> MakeBackend(std::shared_ptr<DisplayDriver> display);

}  // namespace qtui
