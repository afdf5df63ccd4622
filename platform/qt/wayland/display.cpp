#include "platform/qt/wayland/display.h"

#include <poll.h>
#include <unistd.h>
#include <stdlib.h>
#include <wayland-client.h>

#include "xdg-output-client.h"

#include "platform/linux/ending/shown_value.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <vector>

namespace qtui {

namespace {

// The check's connection, kept for the whole run: when the compositor goes,
// the kernel hangs it up just as it does Qt's.
wl_display* checked = nullptr;
bool framesOffered = false;
bool quietLibrary = false;
// A compositor that takes longer than this to answer counts as there.
constexpr int kLongestAnswerMs = 500;

// libwayland writes its complaints straight to standard error; during the
// check they are the check's business, and it has its own line.
void LibraryLog(const char* format, va_list args)
{
    if (!quietLibrary) std::vfprintf(stderr, format, args);
}

// What the first output says of itself: its physical width, its current
// mode's width in pixels, its scale, and (through xdg-output, where the
// compositor offers it) the width it has in the logical pixels surfaces are
// laid out in, which a scale that is not a whole number needs.
struct OutputReport {
    wl_output* output = nullptr;
    zxdg_output_manager_v1* outputs = nullptr;
    zxdg_output_v1* logical = nullptr;
    int millimetres = 0;
    int pixels = 0;
    int scale = 1;
    int logicalWidth = 0;
} firstOutput;

void Geometry(void*, wl_output*, int32_t, int32_t, int32_t width, int32_t, int32_t, const char*, const char*, int32_t)
{
    firstOutput.millimetres = width;
}

void Mode(void*, wl_output*, uint32_t flags, int32_t width, int32_t, int32_t)
{
    if (flags & WL_OUTPUT_MODE_CURRENT) firstOutput.pixels = width;
}

void OutputDone(void*, wl_output*) {}

void Scale(void*, wl_output*, int32_t factor) { firstOutput.scale = factor > 0 ? factor : 1; }

// Bound at version 2, so the name and the description (version 4) never come.
const wl_output_listener kOutputListener = {Geometry, Mode, OutputDone, Scale, nullptr, nullptr};

void LogicalPosition(void*, zxdg_output_v1*, int32_t, int32_t) {}

void LogicalSize(void*, zxdg_output_v1*, int32_t width, int32_t) { firstOutput.logicalWidth = width; }

void LogicalDone(void*, zxdg_output_v1*) {}

void LogicalName(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener kLogicalListener = {LogicalPosition, LogicalSize, LogicalDone, LogicalName,
                                                  LogicalName};

void Global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0) framesOffered = true;
    if (std::strcmp(interface, "wl_output") == 0 && firstOutput.output == nullptr) {
        firstOutput.output = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min<uint32_t>(version, 2)));
        wl_output_add_listener(firstOutput.output, &kOutputListener, nullptr);
    }
    if (std::strcmp(interface, "zxdg_output_manager_v1") == 0 && firstOutput.outputs == nullptr) {
        firstOutput.outputs = static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 3)));
    }
}

// Both globals are known only once the registry has told them all.
void AskLogicalSize()
{
    if (firstOutput.outputs == nullptr || firstOutput.output == nullptr) return;
    firstOutput.logical = zxdg_output_manager_v1_get_xdg_output(firstOutput.outputs, firstOutput.output);
    zxdg_output_v1_add_listener(firstOutput.logical, &kLogicalListener, nullptr);
}

void ForgetOutput()
{
    if (firstOutput.logical != nullptr) zxdg_output_v1_destroy(firstOutput.logical);
    if (firstOutput.outputs != nullptr) zxdg_output_manager_v1_destroy(firstOutput.outputs);
    if (firstOutput.output != nullptr) wl_output_destroy(firstOutput.output);
    firstOutput.logical = nullptr;
    firstOutput.outputs = nullptr;
    firstOutput.output = nullptr;
}

void GlobalRemoved(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {Global, GlobalRemoved};

// A compositor that has not told its globals by then is not one to run on.
constexpr int kLongestCheckMs = 5000;

void Done(void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }

const wl_callback_listener kSyncListener = {Done};

// wl_display_roundtrip, except that a compositor which takes the connection
// and then never answers (stopped, say) cannot hold the program up for
// longer than limitMs.
bool RoundTrip(wl_display* display, int limitMs)
{
    bool done = false;
    wl_callback* sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &kSyncListener, &done);
    int fd = wl_display_get_fd(display);
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    bool ok = true;
    while (!done && ok) {
        if (wl_display_dispatch_pending(display) < 0 || wl_display_flush(display) < 0) {
            ok = false;
            break;
        }
        if (done) break;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        pollfd watch{fd, POLLIN, 0};
        ok = spent < limitMs && ::poll(&watch, 1, static_cast<int>(limitMs - spent)) == 1 &&
             wl_display_dispatch(display) >= 0;
    }
    wl_callback_destroy(sync);
    return ok && done;
}

// What went wrong with a connection, or with connecting (display null).
std::string Reason(wl_display* display, int connectError)
{
    int error = display != nullptr ? wl_display_get_error(display) : connectError;
    return error != 0 ? std::strerror(error) : "the compositor did not answer";
}

}  // namespace

std::string WaylandDisplayName()
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name != nullptr && *name != '\0' ? name : "wayland-0";
}

std::string WaylandProblem()
{
    // A socket handed down by whoever started us would be used up by this
    // check, and Qt could not have it after; the program connects by name.
    ::unsetenv("WAYLAND_SOCKET");
    std::string name = WaylandDisplayName();
    std::string problem = "cannot open Wayland display " + ending::ShownValue(name);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (name[0] != '/' && (runtime == nullptr || *runtime == '\0')) return problem + ": XDG_RUNTIME_DIR is not set";

    wl_log_set_handler_client(LibraryLog);
    quietLibrary = true;
    errno = 0;
    wl_display* display = wl_display_connect(name.c_str());
    int connectError = errno;
    bool answered = false;
    framesOffered = false;
    firstOutput = OutputReport();
    if (display != nullptr) {
        wl_registry* registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &kRegistryListener, nullptr);
        // The globals, then what the output bound among them says.
        answered = RoundTrip(display, kLongestCheckMs);
        if (answered) AskLogicalSize();
        answered = answered && RoundTrip(display, kLongestCheckMs);
        ForgetOutput();
        wl_registry_destroy(registry);
    }
    if (!answered) {
        quietLibrary = false;
        problem += ": " + Reason(display, connectError);
        if (display != nullptr) wl_display_disconnect(display);
        framesOffered = false;
        return problem;
    }
    // The connection kept for watching is a bare one: with no registry on
    // it the compositor has nothing to send it, so nothing piles up unread
    // however long the program runs.
    wl_display_disconnect(display);
    errno = 0;
    wl_display* watch = wl_display_connect(name.c_str());
    connectError = errno;
    quietLibrary = false;
    if (watch == nullptr) return problem + ": " + Reason(nullptr, connectError);
    if (checked != nullptr) wl_display_disconnect(checked);
    checked = watch;
    return {};
}

void ForgetWaylandSettings()
{
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view setting(*entry);
        if (setting.rfind("QT_WAYLAND_", 0) == 0) names.emplace_back(setting.substr(0, setting.find('=')));
    }
    for (const std::string& name : names) ::unsetenv(name.c_str());
    // A name that no integration has: Qt then draws through shared memory
    // only (the two notes its Wayland plugin logs about it are dropped by the
    // message handler).
    ::setenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none", 1);
}

bool CompositorDrawsFrames() { return framesOffered; }

double ReportedOutputDensity()
{
    return LogicalOutputDensity(firstOutput.pixels, firstOutput.scale, firstOutput.logicalWidth,
                                firstOutput.millimetres);
}

double LogicalOutputDensity(int modePixels, int scale, int logicalWidth, int millimetres)
{
    if (millimetres <= 0) return 0;
    // Surfaces are laid out in logical pixels: what xdg-output says there
    // are, else the mode's over the integer scale, which is all wl_output
    // tells (it rounds 1.5 up to 2).
    double logical = logicalWidth > 0 ? logicalWidth : modePixels / static_cast<double>(std::max(1, scale));
    return logical > 0 ? logical * 25.4 / millimetres : 0;
}

bool CompositorLost(bool ask)
{
    wl_display* display = checked;
    if (display == nullptr) return false;
    int fd = wl_display_get_fd(display);
    // No events asked for: poll reports a hang-up or an error regardless.
    pollfd watch{fd, 0, 0};
    if (::poll(&watch, 1, 0) == 1 && (watch.revents & (POLLHUP | POLLERR)) != 0) return true;
    if (!ask) return false;
    // The kernel closes a dying compositor's connections one after the
    // other, so Qt's may be gone while this one is not yet. A live
    // compositor answers a sync at once; a dying one hangs up instead.
    static std::mutex asking;
    std::lock_guard<std::mutex> lock(asking);
    wl_callback* sync = wl_display_sync(display);
    bool lost = wl_display_flush(display) < 0;
    if (!lost) {
        watch = {fd, POLLIN, 0};
        int ready = ::poll(&watch, 1, kLongestAnswerMs);
        lost = ready == 1 && (watch.revents & (POLLHUP | POLLERR)) != 0;
        if (ready == 1 && !lost) lost = wl_display_dispatch(display) < 0;
    }
    wl_callback_destroy(sync);
    return lost;
}

}  // namespace qtui
