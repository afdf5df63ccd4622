// A frame of the program's own, for a compositor that draws none: Qt's own
// client-side frame would show minimise and maximise buttons, which the
// program's windows do not have.
#pragma once

#include <QMargins>
#include <QWidget>

namespace qtui {

// What the frame takes around a window's client area.
QMargins OwnFrameMargins();

// Frames the top-level window: Qt draws no frame for it; a title bar with
// its icon and title moves it when dragged; a close control closes it, as a
// frame's close box would; a thin border goes round. A layout on the window
// keeps clear of the frame; widgets placed by hand are placed by the caller,
// inside OwnFrameMargins. Framing a window twice changes nothing.
void AddOwnFrame(QWidget* window);

}  // namespace qtui
