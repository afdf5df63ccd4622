#include "start_guard.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <iterator>

#include "messages.h"
#include "platform/qt/wayland/display.h"

namespace qtui {

namespace {

std::atomic<int> checkedFd{-1};

constexpr int kGuarded[] = {SIGSEGV, SIGBUS, SIGABRT};
struct sigaction saved[std::size(kGuarded)];

long long NowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// A hang-up or an error, reported whatever events are asked for; nothing
// is read or sent.
bool HungUp(int fd)
{
    pollfd watch{fd, 0, 0};
    return fd >= 0 && ::poll(&watch, 1, 0) == 1 && (watch.revents & (POLLHUP | POLLERR)) != 0;
}

void OnCrash(int signal)
{
    // Half a second for the kernel to close the check's connection too.
    long long until = NowMs() + 500;
    do {
        if (HungUp(checkedFd.load()) || CompositorLost(false)) EndForLostDisplay();
        ::poll(nullptr, 0, 10);
    } while (NowMs() < until);
    // Not the display's doing: the crash takes its course once this returns.
    for (size_t i = 0; i < std::size(kGuarded); ++i)
        if (kGuarded[i] == signal) ::sigaction(signal, &saved[i], nullptr);
}

void DoNothing(int) {}

// Xlib's own end for a broken connection prints its sentence and calls
// exit(); Qt puts its handler in place only once its Xlib display is open.
int EndForBrokenXlibConnection(Display*) { EndForLostDisplay(); }

XIOErrorHandler savedXlibHandler = nullptr;

}  // namespace

void KeepBrokenPipesFromKilling()
{
    struct sigaction action {};
    action.sa_handler = DoNothing;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

void WatchCheckedConnection(int fd) { checkedFd.store(fd); }

bool CheckedConnectionHungUp(int waitMs)
{
    long long until = NowMs() + waitMs;
    while (!HungUp(checkedFd.load())) {
        if (checkedFd.load() < 0 || NowMs() >= until) return false;
        ::poll(nullptr, 0, 10);
    }
    return true;
}

ToolkitStartGuard::ToolkitStartGuard()
{
    struct sigaction action {};
    action.sa_handler = OnCrash;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kGuarded); ++i) ::sigaction(kGuarded[i], &action, &saved[i]);
    savedXlibHandler = XSetIOErrorHandler(EndForBrokenXlibConnection);
}

ToolkitStartGuard::~ToolkitStartGuard()
{
    // Qt's own handler, once it set one, stays.
    XIOErrorHandler current = XSetIOErrorHandler(savedXlibHandler);
    if (current != EndForBrokenXlibConnection) XSetIOErrorHandler(current);
    for (size_t i = 0; i < std::size(kGuarded); ++i) ::sigaction(kGuarded[i], &saved[i], nullptr);
}

}  // namespace qtui
