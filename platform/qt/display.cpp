// What the program needs to know of the X server and of itself before and
// while Qt runs.
#include "display.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "density.h"
#include "platform/core/entry.h"
#include "qt_backend.h"
#include "quiet_connect.h"
#include "screen_depth.h"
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
    const xcb_screen_t* screen = ScreenOf(connection, screenNumber);
    if (screen == nullptr) return kFallbackDensity;
    return ChooseDensity(XftDpiOfResources(ResourceManagerOf(connection, *screen)),
                         PhysicalDensity(screen->width_in_pixels, screen->width_in_millimeters));
}

// The display check's connection, left open for the density lookup that
// follows it, so that start-up connects to the server once before Qt does,
// not twice.
xcb_connection_t* checkedConnection = nullptr;
int checkedScreen = 0;

}  // namespace

// X11 publishes the density desktop programs use as the Xft.dpi resource;
// without it they fall back to the screen's physical size (density.h).
int DensityOfDefaultScreen()
{
    int screenNumber = checkedScreen;
    xcb_connection_t* connection = std::exchange(checkedConnection, nullptr);
    if (connection == nullptr) connection = xcb_connect(nullptr, &screenNumber);
    int density = xcb_connection_has_error(connection) == 0 ? DensityOf(connection, screenNumber) : kFallbackDensity;
    xcb_disconnect(connection);
    return density;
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
    // Refused before Qt starts, as a missing display is: Qt would map the
    // windows on such a screen and never draw them.
    std::string undrawable = UndrawableScreen(ScreenOf(connection, checkedScreen));
    if (!undrawable.empty()) {
        xcb_disconnect(connection);
        return std::string("cannot draw on display ") + display + ": " + undrawable;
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
