// The X display the program checks before Qt starts, and its density.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>

namespace qtui {

// The connection the display check opened. It is handed to the backend,
// which reads the density from it and closes it once Qt has its own
// connection, so that start-up connects to the server once before Qt does,
// not twice, and a server lost while Qt connects is seen on this one.
class CheckedDisplay {
public:
    // The display DISPLAY names, or nothing with what is wrong in problem.
    static std::optional<CheckedDisplay> Open(std::string* problem);

    CheckedDisplay(CheckedDisplay&& other) noexcept;
    CheckedDisplay& operator=(CheckedDisplay&& other) noexcept;
    CheckedDisplay(const CheckedDisplay&) = delete;
    CheckedDisplay& operator=(const CheckedDisplay&) = delete;
    ~CheckedDisplay();

    // Pixels per inch of the default screen, as desktop programs read it.
    int Density() const;
    // A text property of the default screen's root window, empty when it
    // has none.
    std::string RootWindowText(const char* property) const;
    // The connection's socket, to watch for the server hanging up.
    int Descriptor() const { return connection_ != nullptr ? xcb_get_file_descriptor(connection_) : -1; }

private:
    CheckedDisplay(xcb_connection_t* connection, int screen) : connection_(connection), screen_(screen) {}

    xcb_connection_t* connection_ = nullptr;
    int screen_ = 0;
};

}  // namespace qtui
