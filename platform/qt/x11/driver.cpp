#include "platform/qt/x11/driver.h"

#include <poll.h>
#include <time.h>

#include <QGuiApplication>
#include <QtGlobal>

#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/qt/messages.h"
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

int EndForBrokenXlibConnection(Display*) { EndForLostDisplay(); }

}  // namespace

void X11Driver::QtStarting() { XSetIOErrorHandler(EndForBrokenXlibConnection); }

std::string X11Driver::Name() const { return "display " + display_; }

void X11Driver::PointQtHere() const { qputenv("QT_QPA_PLATFORM", "xcb"); }

void X11Driver::QtStarted()
{
    // The handler stays, unless Qt put one of its own in its place (Qt
    // 6.4 and 6.8 do, and warn first: see TellsOfBreak).
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    Follow(x11 != nullptr ? x11->connection() : nullptr);
    // Qt's connection tells from now on: the check's goes.
    checkedFd_.store(-1);
    checked_.reset();
}

bool X11Driver::Lost(bool ask) const
{
    xcb_connection_t* connection = followed_.load();
    if (connection != nullptr) return xcb_connection_has_error(connection) != 0;
    // A dying server closes its clients' connections one after the other.
    long long until = NowMs() + (ask ? 500 : 0);
    for (;;) {
        int fd = checkedFd_.load();
        if (fd < 0) return false;
        if (HungUp(fd)) return true;
        if (NowMs() >= until) return false;
        ::poll(nullptr, 0, 10);
    }
}

bool X11Driver::TellsOfBreak(const QString& message) const
{
    return message.startsWith(QLatin1String("The X11 connection broke"));
}

void X11Driver::PlaceBox(QWidget* box) const { CentreOnWorkArea(box); }

}  // namespace qtui
