// The core's window and controls as Qt widgets.
#pragma once

#include <QIcon>
#include <QWidget>

#include <functional>

#include "platform/core/backend.h"

namespace qtui {

// The widget behind a window made by NewWindow, or nullptr if there is none.
QWidget* WidgetOf(backend::NativeWindow* window);

std::unique_ptr<backend::NativeWindow> MakeWindow(const backend::WindowDesc& desc,
                                                  std::function<void()> onCloseRequest, const QIcon& icon);

// Lets readers on the accessibility bus see the program's window as a frame
// and its bar as a progress bar.
void InstallAccessibleWindows();

}  // namespace qtui
