// The one clock the ending code reads: milliseconds that only go forward,
// read with a system call that is safe in a signal handler.
#pragma once

#include <time.h>

namespace ending {

inline long long MonotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace ending
