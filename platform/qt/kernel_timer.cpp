/*
 * A timerfd with a fixed period is watched by a socket notifier, so ticks arrive through Qt's
 * event loop and the callback runs there. Start returns a timer already armed, and Stop is final,
 * since stopped_ is never cleared.
 */
#include "kernel_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qtui {

std::unique_ptr<KernelTimer> KernelTimer::Start(unsigned intervalMs, std::function<void()> onTick)
{
    int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return nullptr;
    itimerspec period{};
    period.it_interval.tv_sec = static_cast<time_t>(intervalMs / 1000);
    // 1500 ms becomes 1 s and 500000000 ns, as tv_nsec must stay below one second.
    period.it_interval.tv_nsec = static_cast<long>(intervalMs % 1000) * 1000000L;
    period.it_value = period.it_interval;
    // A zero value would disarm the timer: a 0 ms timer ticks as fast as
    // the kernel allows instead.
    if (intervalMs == 0) period.it_value.tv_nsec = period.it_interval.tv_nsec = 1;
    if (::timerfd_settime(fd, 0, &period, nullptr) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<KernelTimer>(new KernelTimer(fd, std::move(onTick)));
}

KernelTimer::KernelTimer(int fd, std::function<void()> onTick)
    : fd_(fd), notifier_(fd, QSocketNotifier::Read), onTick_(std::move(onTick))
{
    QObject::connect(&notifier_, &QSocketNotifier::activated, this, [this] { Expired(); });
}

KernelTimer::~KernelTimer()
{
    notifier_.setEnabled(false);
    ::close(fd_);
}

void KernelTimer::Stop()
{
    // Expired checks this flag after its read, which holds back a tick already due.
    stopped_ = true;
    notifier_.setEnabled(false);
    itimerspec disarmed{};
    ::timerfd_settime(fd_, 0, &disarmed, nullptr);
}

void KernelTimer::Expired()
{
    std::uint64_t expirations = 0;
    ssize_t got;
    // The read fetches and resets the count of expirations; a count of 3 still makes one call.
    do got = ::read(fd_, &expirations, sizeof expirations);
    while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof expirations) || stopped_) return;
    onTick_();
}

}  // namespace qtui
