// What the program needs to know of the X server and of itself before and
// while Qt runs.
#include "display.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <climits>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/core/entry.h"
#include "qt_backend.h"
#include "quiet_connect.h"
#include "standard_streams.h"

namespace qtui {

std::string ProgramPath()
{
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return "galejo";
    return std::string(buffer.data(), static_cast<size_t>(length));
}

namespace {

// The last Xft.dpi entry in the X resources, if there is a usable one.
std::optional<int> XftDpi(const std::string& resources)
{
    std::optional<int> density;
    const char key[] = "Xft.dpi:";
    size_t start = 0;
    while (start < resources.size()) {
        size_t end = resources.find('\n', start);
        if (end == std::string::npos) end = resources.size();
        if (resources.compare(start, sizeof key - 1, key) == 0) {
            double value = std::strtod(resources.c_str() + start + sizeof key - 1, nullptr);
            if (value > 0) density = static_cast<int>(std::lround(value));
        }
        start = end + 1;
    }
    return density;
}

std::string ResourceManagerOf(xcb_connection_t* connection, const xcb_screen_t& screen)
{
    xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, screen.root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 20);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (reply == nullptr) return {};
    std::string resources(static_cast<const char*>(xcb_get_property_value(reply)),
                          static_cast<size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return resources;
}

int DensityOf(xcb_connection_t* connection, int screenNumber)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    const xcb_screen_t* screen = it.data;
    if (screen == nullptr) return 96;
    if (std::optional<int> xft = XftDpi(ResourceManagerOf(connection, *screen))) return *xft;
    if (screen->width_in_millimeters > 0)
        return static_cast<int>(std::lround(screen->width_in_pixels * 25.4 / screen->width_in_millimeters));
    return 96;
}

// The display check's connection, left open for the density lookup that
// follows it, so that start-up connects to the server once before Qt does,
// not twice.
xcb_connection_t* checkedConnection = nullptr;
int checkedScreen = 0;

}  // namespace

// X11 publishes the density desktop programs use as the Xft.dpi resource;
// without it they fall back to the screen's physical size.
int DensityOfDefaultScreen()
{
    int screenNumber = checkedScreen;
    xcb_connection_t* connection = std::exchange(checkedConnection, nullptr);
    if (connection == nullptr) connection = xcb_connect(nullptr, &screenNumber);
    int density = xcb_connection_has_error(connection) == 0 ? DensityOf(connection, screenNumber) : 96;
    xcb_disconnect(connection);
    return density;
}

std::string RootWindowText(const char* property)
{
    if (checkedConnection == nullptr) return {};
    xcb_intern_atom_cookie_t atomCookie =
        xcb_intern_atom(checkedConnection, 1, static_cast<uint16_t>(std::strlen(property)), property);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(checkedConnection, atomCookie, nullptr);
    if (atom == nullptr) return {};
    xcb_atom_t name = atom->atom;
    std::free(atom);
    if (name == XCB_ATOM_NONE) return {};
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(checkedConnection));
    for (int i = 0; i < checkedScreen && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.data == nullptr) return {};
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        checkedConnection, xcb_get_property(checkedConnection, 0, it.data->root, name, XCB_ATOM_STRING, 0, 4096), nullptr);
    if (reply == nullptr) return {};
    std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return text;
}

std::string ProgramName()
{
    std::string path = ProgramPath();
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// An empty string when the display can be opened, else what is wrong.
std::string DisplayProblem()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return "cannot open display: DISPLAY is not set";
    std::string refusal;
    xcb_connection_t* connection = ConnectQuietly(display, &checkedScreen, &refusal);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        std::string problem = std::string("cannot open display ") + display;
        return refusal.empty() ? problem : problem + ": " + refusal;
    }
    if (checkedConnection != nullptr) xcb_disconnect(checkedConnection);
    checkedConnection = connection;
    return {};
}

}  // namespace

int RunOnDisplay(const std::function<std::unique_ptr<backend::Backend>()>& makeBackend)
{
    OpenClosedStandardStreams();
    std::string problem = DisplayProblem();
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", ProgramName().c_str(), problem.c_str());
        return 1;
    }
    return RunProgram(makeBackend());
}

}  // namespace qtui
