// Where the program's boxes open on X11.
#pragma once

#include <QWidget>

namespace qtui {

// Centres the box's outer frame on the work area (the screen less the
// panels the window manager reserves) of the screen its owner is on, or of
// its own screen when it has no owner, as the system places a message box
// on Windows. Called once the box has its size and a native window, before
// it is mapped: the frame the window manager will give it is taken to be
// its owner's, and once it is on the screen with the frame it really has,
// it is moved again should that differ.
void CentreOnWorkArea(QWidget* box);

}  // namespace qtui
