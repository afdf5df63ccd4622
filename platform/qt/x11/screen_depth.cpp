/*
 * Finds a numbered screen in the setup data the connection already holds, and turns its root depth
 * into a refusal or an empty string.
 */
#include "platform/qt/x11/screen_depth.h"

namespace qtui {

const xcb_screen_t* ScreenOf(xcb_connection_t* connection, int screenNumber)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Past the last screen rem reaches 0, giving the nullptr UndrawableScreen turns into words.
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    return it.rem > 0 ? it.data : nullptr;
}

std::string UndrawableScreen(const xcb_screen_t* screen)
{
    if (screen == nullptr) return "the display has no such screen";
    if (screen->root_depth > 8) return {};
    return "its screen has " + std::to_string(screen->root_depth) +
           "-bit colour; at least 15 bits a pixel are needed";
}

}  // namespace qtui
