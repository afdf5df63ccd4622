// Which keys do what, decided here for every backend: a backend tells what
// was pressed and asks.
#pragma once

namespace backend {

// The keys that may be held down while another is pressed.
struct HeldKeys {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool logo = false;  // the Windows key, Super on Linux, Command on a Mac
};

// Whether Enter pressed with these keys held presses the window's Enter
// button (ButtonDesc::pressedByEnter). Only Enter on its own does: with
// Shift, Ctrl, Alt or the logo key held it is another key, which no button
// of the window takes. Enter on the keypad counts as Enter.
bool EnterPressesButton(const HeldKeys& held);

}  // namespace backend
