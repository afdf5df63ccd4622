#include "platform/qt/x11/driver.h"

#include <QGuiApplication>
#include <QtGlobal>

#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/qt/x11/box_placement.h"
#include "platform/qt/x11/display.h"

namespace qtui {

std::unique_ptr<X11Driver> X11Driver::Open(std::string* problem)
{
    std::optional<CheckedDisplay> checked = CheckedDisplay::Open(problem);
    if (!checked) return nullptr;
    // Open has just read DISPLAY and found it set.
    return std::make_unique<X11Driver>(std::getenv("DISPLAY"), checked->Density(),
                                       checked->RootWindowText("AT_SPI_BUS"));
}

X11Driver::X11Driver(std::string display, int density, std::string accessibilityBus)
    : display_(std::move(display)), density_(density), accessibilityBus_(std::move(accessibilityBus))
{
}

std::string X11Driver::Name() const { return "display " + display_; }

void X11Driver::PointQtHere() const { qputenv("QT_QPA_PLATFORM", "xcb"); }

void X11Driver::QtStarted()
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    Follow(x11 != nullptr ? x11->connection() : nullptr);
}

bool X11Driver::Lost(bool) const
{
    xcb_connection_t* connection = followed_.load();
    return connection != nullptr && xcb_connection_has_error(connection) != 0;
}

void X11Driver::PlaceBox(QWidget* box) const { CentreOnWorkArea(box); }

}  // namespace qtui
