// The signals that end the process: the requests to end, and the crashes.
// Whoever handles them and whoever holds them back for a moment name the
// same ones from here.
#pragma once

#include <signal.h>

namespace ending {

inline constexpr int kRequests[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
inline constexpr int kCrashes[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

}  // namespace ending
