/*
 * Holds back crash signals while the toolkit starts, long enough to learn whether a lost display
 * caused them. The guard's constructor publishes the driver in a process-wide pointer and installs
 * the handler. On a crash the handler asks that driver repeatedly for half a second, then either
 * ends the process through EndForLostDisplay or restores the earlier action. The pointer and the
 * saved actions exist once per process, so two guards must not overlap.
 */
#include "start_guard.h"

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <iterator>

#include "messages.h"

namespace qtui {

namespace {

std::atomic<const DisplayDriver*> guarded{nullptr};

constexpr int kGuarded[] = {SIGSEGV, SIGBUS, SIGABRT};
struct sigaction saved[std::size(kGuarded)];

long long NowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void OnCrash(int signal)
{
    // Half a second for the kernel to close the driver's connection too.
    long long until = NowMs() + 500;
    const DisplayDriver* display = guarded.load();
    do {
        if (display != nullptr && display->Lost(false)) EndForLostDisplay();
        ::poll(nullptr, 0, 10);
    } while (NowMs() < until);
    // Not the display's doing: the crash takes its course once this returns.
    for (size_t i = 0; i < std::size(kGuarded); ++i)
        if (kGuarded[i] == signal) ::sigaction(signal, &saved[i], nullptr);
}

void DoNothing(int) {}

}  // namespace

void KeepBrokenPipesFromKilling()
{
    struct sigaction action {};
    action.sa_handler = DoNothing;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

ToolkitStartGuard::ToolkitStartGuard(const DisplayDriver& display)
{
    // Published before the handlers go in, so a crash straight afterwards already finds the
    // driver; the destructor takes both away in the reverse order.
    guarded.store(&display);
    struct sigaction action {};
    action.sa_handler = OnCrash;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kGuarded); ++i) ::sigaction(kGuarded[i], &action, &saved[i]);
}

ToolkitStartGuard::~ToolkitStartGuard()
{
    for (size_t i = 0; i < std::size(kGuarded); ++i) ::sigaction(kGuarded[i], &saved[i], nullptr);
    guarded.store(nullptr);
}

}  // namespace qtui
