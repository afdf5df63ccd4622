#include "platform/linux/ending/signals.h"

#include <poll.h>
#include <signal.h>

#include <atomic>
#include <iterator>

#include "platform/linux/ending/clock.h"
#include "platform/linux/ending/ending_signals.h"
#include "platform/linux/ending/left_files.h"
#include "platform/linux/ending/lost_display.h"

namespace ending {

namespace {

struct sigaction beforeUs[std::size(kCrashes)];

std::atomic<bool (*)(const void*)> displayGone{nullptr};
std::atomic<const void*> displayContext{nullptr};

// Once the files are gone, the signal again, with the given action: it is
// blocked while its handler runs, so it strikes as the handler returns (a
// fault the kernel raised strikes again anyway, at the same instruction).
void Again(int signal, const struct sigaction& action)
{
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
}

void OnRequest(int signal)
{
    RemoveLeftFilesNow();
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    Again(signal, byDefault);
}

void OnCrash(int signal)
{
    if (bool (*gone)(const void*) = displayGone.load()) {
        const void* context = displayContext.load();
        long long until = MonotonicMs() + 500;
        do {
            if (gone(context)) EndForLostDisplay();
            ::poll(nullptr, 0, 10);
        } while (MonotonicMs() < until);
    }
    RemoveLeftFilesNow();
    for (size_t i = 0; i < std::size(kCrashes); ++i) {
        if (kCrashes[i] != signal) continue;
        struct sigaction previous = beforeUs[i];
        // An ignored crash would strike again for ever.
        if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
        Again(signal, previous);
    }
}

void DoNothing(int) {}

// Room for the handler when the crash is a stack overflow on the main thread.
alignas(16) char alternateStack[64 << 10];

}  // namespace

void HandleEndingSignals()
{
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // Every ending signal waits while one is handled: the files go once.
    for (int signal : kRequests) sigaddset(&action.sa_mask, signal);
    action.sa_handler = OnRequest;
    for (int signal : kRequests) ::sigaction(signal, &action, nullptr);
    action.sa_handler = OnCrash;
    action.sa_flags = SA_ONSTACK;
    for (size_t i = 0; i < std::size(kCrashes); ++i) ::sigaction(kCrashes[i], &action, &beforeUs[i]);

    struct sigaction pipes {};
    pipes.sa_handler = DoNothing;
    pipes.sa_flags = SA_RESTART;
    sigemptyset(&pipes.sa_mask);
    ::sigaction(SIGPIPE, &pipes, nullptr);
}

CrashAsksDisplay::CrashAsksDisplay(bool (*gone)(const void* context), const void* context)
{
    displayContext.store(context);
    displayGone.store(gone);
}

CrashAsksDisplay::~CrashAsksDisplay()
{
    displayGone.store(nullptr);
    displayContext.store(nullptr);
}

}  // namespace ending
