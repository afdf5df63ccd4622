// How a control that sizes itself to its text takes its box.
#pragma once

#include <string>

#include "backend.h"

// The part of a caption that puts ink on the screen: blanks at its end
// draw nothing, so they need no room.
std::string VisibleText(const std::string& caption);

// The box of a control that sizes itself to its text, once the layout has
// been rescaled to the screen: its own box, grown to the text's measured
// width and height where the text needs more, but no further than the
// window's client area reaches. It never shrinks: where the face is the
// one the layout was designed with, the text fits the designed box and the
// layout stays exactly as designed, whatever a pixel of rounding in the
// measure says. A box that already reaches past the client area keeps its
// size.
backend::Bounds SizeToText(const backend::Bounds& box, int textWidth, int textHeight, int clientWidth,
                           int clientHeight);
