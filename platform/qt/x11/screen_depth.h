// Whether Qt can draw on an X screen at all.
#pragma once

#include <xcb/xcb.h>

#include <string>

namespace qtui {

// The screen of that number on the connection, or nullptr.
const xcb_screen_t* ScreenOf(xcb_connection_t* connection, int screenNumber);

// Qt draws in true colour only: on a screen of 8 bits a pixel or fewer
// (a colour map of 256 entries) it maps its windows and never paints them.
// Empty when the screen will do, else why not, in words for the user.
std::string UndrawableScreen(const xcb_screen_t* screen);

}  // namespace qtui
