// A repeating timer kept by the kernel.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace qtui {

// Qt's own timers wake the loop on whole milliseconds, so a 6 ms request is
// delivered as gaps of about 5.5 and 6.5 ms; a timer file descriptor keeps
// its period to the microsecond and keeps its phase after a late tick. Ticks
// that were missed while the loop was busy are dropped, not made up for.
class KernelTimer : public QObject {
public:
    // Nothing, if the system has no timer left to give.
    static std::unique_ptr<KernelTimer> Start(unsigned intervalMs, std::function<void()> onTick);
    ~KernelTimer() override;

    // No tick is delivered after this, even one already due.
    void Stop();

private:
    KernelTimer(int fd, std::function<void()> onTick);
    void Expired();

    int fd_;
    QSocketNotifier notifier_;
    std::function<void()> onTick_;
    bool stopped_ = false;
};

}  // namespace qtui
