// Preloaded into the program by the window tests to slow its monotonic
// clocks by a factor from GALEJO_CLOCK_SLOWDOWN. The program's timers then
// tick that many times less often in real time, so a test can act while the
// bar is still filling without racing it; wall-clock time is left alone.
// Periods of kernel timers (timer file descriptors) are stretched by the same
// factor, since those run on the kernel's clock, not on clock_gettime.
#include <dlfcn.h>
#include <sys/timerfd.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

using ClockGetTime = int (*)(clockid_t, struct timespec*);

ClockGetTime Real()
{
    static ClockGetTime real = reinterpret_cast<ClockGetTime>(::dlsym(RTLD_NEXT, "clock_gettime"));
    return real;
}

std::int64_t Factor()
{
    static const std::int64_t factor = [] {
        const char* text = std::getenv("GALEJO_CLOCK_SLOWDOWN");
        long value = text != nullptr ? std::strtol(text, nullptr, 10) : 1;
        return static_cast<std::int64_t>(value > 1 ? value : 1);
    }();
    return factor;
}

bool Monotonic(clockid_t id)
{
    return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE ||
           id == CLOCK_BOOTTIME;
}

// Each clock keeps running from where it was first read, only slower.
std::atomic<std::int64_t> origins[16];

}  // namespace

extern "C" int clock_gettime(clockid_t id, struct timespec* ts)
{
    ClockGetTime real = Real();
    if (real == nullptr) return -1;
    int result = real(id, ts);
    if (result != 0 || !Monotonic(id) || id < 0 || id >= 16) return result;
    std::int64_t now = static_cast<std::int64_t>(ts->tv_sec) * 1000000000 + ts->tv_nsec;
    std::int64_t expected = 0;
    origins[id].compare_exchange_strong(expected, now);
    std::int64_t origin = origins[id].load();
    std::int64_t slowed = origin + (now - origin) / Factor();
    ts->tv_sec = static_cast<time_t>(slowed / 1000000000);
    ts->tv_nsec = static_cast<long>(slowed % 1000000000);
    return result;
}

namespace {

std::int64_t Nanoseconds(const struct timespec& ts)
{
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct timespec Stretched(const struct timespec& ts)
{
    std::int64_t ns = Nanoseconds(ts) * Factor();
    struct timespec out{};
    out.tv_sec = static_cast<time_t>(ns / 1000000000);
    out.tv_nsec = static_cast<long>(ns % 1000000000);
    return out;
}

}  // namespace

extern "C" int timerfd_settime(int fd, int flags, const struct itimerspec* value, struct itimerspec* old)
{
    using SetTime = int (*)(int, int, const struct itimerspec*, struct itimerspec*);
    static SetTime real = reinterpret_cast<SetTime>(::dlsym(RTLD_NEXT, "timerfd_settime"));
    if (real == nullptr) return -1;
    if (value == nullptr || (flags & TFD_TIMER_ABSTIME) != 0) return real(fd, flags, value, old);
    struct itimerspec slowed{};
    slowed.it_interval = Stretched(value->it_interval);
    slowed.it_value = Stretched(value->it_value);
    return real(fd, flags, &slowed, old);
}
