#include "platform/qt/x11/driver.h"

#include <poll.h>
#include <sched.h>

#include <QGuiApplication>
#include <QtGlobal>

#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/linux/ending/clock.h"
#include "platform/linux/ending/lost_display.h"
#include "platform/linux/ending/shown_value.h"
#include "platform/qt/x11/box_placement.h"

// Last: its macros (None, Bool, Status...) would rewrite Qt's headers.
#include <X11/Xlib.h>

namespace qtui {

std::unique_ptr<X11Driver> X11Driver::Open(std::string* problem)
{
    std::optional<CheckedDisplay> checked = CheckedDisplay::Open(problem);
    if (!checked) return nullptr;
    // Open has just read DISPLAY and found it set.
    int density = checked->Density();
    std::string bus = checked->RootWindowText("AT_SPI_BUS");
    return std::make_unique<X11Driver>(std::getenv("DISPLAY"), density, std::move(bus), std::move(checked));
}

X11Driver::X11Driver(std::string display, int density, std::string accessibilityBus,
                     std::optional<CheckedDisplay> checked)
    : display_(std::move(display)),
      density_(density),
      accessibilityBus_(std::move(accessibilityBus)),
      checked_(std::move(checked)),
      checkedFd_(checked_ ? checked_->Descriptor() : -1)
{
}

namespace {

// A hang-up or an error, reported whatever events are asked for; nothing
// is read or sent.
bool HungUp(int fd)
{
    pollfd watch{fd, 0, 0};
    return fd >= 0 && ::poll(&watch, 1, 0) == 1 && (watch.revents & (POLLHUP | POLLERR)) != 0;
}

int EndForBrokenXlibConnection(Display*) { ending::EndForLostDisplay(); }

}  // namespace

void X11Driver::QtStarting() { XSetIOErrorHandler(EndForBrokenXlibConnection); }

std::string X11Driver::Name() const { return "display " + ending::ShownValue(display_); }

void X11Driver::PointQtHere() const { qputenv("QT_QPA_PLATFORM", "xcb"); }

void X11Driver::QtStarted()
{
    // The handler stays, unless Qt put one of its own in its place (Qt
    // 6.4 and 6.8 do, and warn first: see TellsOfBreak).
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    Follow(x11 != nullptr ? x11->connection() : nullptr);
    // Qt's connection tells from now on: the check's goes, once no other
    // thread is looking at its descriptor, which could otherwise be the
    // number of another file by then.
    checkedFd_.store(-1);
    while (checkLookers_.load() != 0) ::sched_yield();
    checked_.reset();
}

bool X11Driver::Lost(bool ask) const
{
    xcb_connection_t* connection = followed_.load();
    if (connection != nullptr) return xcb_connection_has_error(connection) != 0;
    // A dying server closes its clients' connections one after the other.
    long long until = ending::MonotonicMs() + (ask ? 500 : 0);
    for (;;) {
        // Counted as looking before the descriptor is read: QtStarted
        // closes it only once nobody is.
        checkLookers_.fetch_add(1);
        int fd = checkedFd_.load();
        bool hungUp = fd >= 0 && HungUp(fd);
        checkLookers_.fetch_sub(1);
        if (fd < 0) return false;
        if (hungUp) return true;
        if (ending::MonotonicMs() >= until) return false;
        ::poll(nullptr, 0, 10);
    }
}

bool X11Driver::TellsOfBreak(const QString& message) const
{
    return message.startsWith(QLatin1String("The X11 connection broke"));
}

void X11Driver::PlaceBox(QWidget* box) const { CentreOnWorkArea(box); }

}  // namespace qtui
