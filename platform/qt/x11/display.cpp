// What the program needs to know of the X server before Qt runs.
#include "platform/qt/x11/display.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/linux/ending/shown_value.h"
#include "platform/qt/density.h"
#include "platform/qt/x11/quiet_connect.h"
#include "platform/qt/x11/screen_depth.h"

namespace qtui {

namespace {

// A string property of the screen's root window, or "" when it has none.
std::string RootWindowString(xcb_connection_t* connection, const xcb_screen_t& screen, xcb_atom_t property,
                             uint32_t longestWords)
{
    xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, screen.root, property, XCB_ATOM_STRING, 0, longestWords);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (reply == nullptr) return {};
    std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return text;
}

}  // namespace

std::optional<CheckedDisplay> CheckedDisplay::Open(std::string* problem)
{
    problem->clear();
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        *problem = "cannot open display: DISPLAY is not set";
        return std::nullopt;
    }
    std::string refusal;
    int screen = 0;
    xcb_connection_t* connection = ConnectQuietly(display, &screen, &refusal);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        *problem = "cannot open display " + ending::ShownValue(display);
        if (!refusal.empty()) *problem += ": " + refusal;
        return std::nullopt;
    }
    // Refused before Qt starts, as a missing display is: Qt would map the
    // windows on such a screen and never draw them.
    std::string undrawable = UndrawableScreen(ScreenOf(connection, screen));
    if (!undrawable.empty()) {
        xcb_disconnect(connection);
        *problem = "cannot draw on display " + ending::ShownValue(display) + ": " + undrawable;
        return std::nullopt;
    }
    return CheckedDisplay(connection, screen);
}

CheckedDisplay::CheckedDisplay(CheckedDisplay&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), screen_(other.screen_)
{
}

CheckedDisplay& CheckedDisplay::operator=(CheckedDisplay&& other) noexcept
{
    if (this != &other) {
        if (connection_ != nullptr) xcb_disconnect(connection_);
        connection_ = std::exchange(other.connection_, nullptr);
        screen_ = other.screen_;
    }
    return *this;
}

CheckedDisplay::~CheckedDisplay()
{
    if (connection_ != nullptr) xcb_disconnect(connection_);
}

// X11 publishes the density desktop programs use as the Xft.dpi resource;
// without it they fall back to the screen's physical size (density.h).
int CheckedDisplay::Density() const
{
    if (connection_ == nullptr) return kFallbackDensity;
    const xcb_screen_t* screen = ScreenOf(connection_, screen_);
    if (screen == nullptr) return kFallbackDensity;
    return ChooseDensity(XftDpiOfResources(RootWindowString(connection_, *screen, XCB_ATOM_RESOURCE_MANAGER, 1 << 20)),
                         PhysicalDensity(screen->width_in_pixels, screen->width_in_millimeters));
}

std::string CheckedDisplay::RootWindowText(const char* property) const
{
    if (connection_ == nullptr) return {};
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 1, static_cast<uint16_t>(std::strlen(property)), property), nullptr);
    if (atom == nullptr) return {};
    xcb_atom_t name = atom->atom;
    std::free(atom);
    const xcb_screen_t* screen = ScreenOf(connection_, screen_);
    if (name == XCB_ATOM_NONE || screen == nullptr) return {};
    return RootWindowString(connection_, *screen, name, 4096);
}

}  // namespace qtui
