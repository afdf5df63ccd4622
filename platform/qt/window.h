// The core's window and controls as Qt widgets.
#pragma once

#include <QIcon>
#include <QWidget>

#include <functional>

#include "platform/core/backend.h"
#include "platform/qt/display_driver.h"

namespace qtui {

// The widget behind a window made by NewWindow, or nullptr if there is none.
QWidget* WidgetOf(backend::NativeWindow* window);

// The window, framed as the display's driver frames a window.
std::unique_ptr<backend::NativeWindow> MakeWindow(const backend::WindowDesc& desc,
                                                  std::function<void()> onCloseRequest, const QIcon& icon,
                                                  const DisplayDriver& display);

// Lets readers on the accessibility bus see the program's window as a frame
// and its bar as a progress bar.
void InstallAccessibleWindows();

}  // namespace qtui
